// The smallest host: make an analyzer, ask it something, free it. Exits non-zero on surprise.
#include <pulsor/pulsor.h>

#include <cstdio>

int main() {
  IBeatAnalyzer* analyzer = AllocatePulsor();
  if (analyzer == nullptr) return 1;
  int32_t count = -1;
  analyzer->GetBeats(nullptr, &count);
  const bool analysed = analyzer->AnalyzeMusicFile(L"no such file.wav");
  const int32_t tempo = analyzer->GetTempo();
  ReleasePulsor(analyzer);
  if (count != 0 || analysed || tempo != 0) return 2;
  std::puts("host ok");
  return 0;
}
