// The smallest host of pulsor/engine.h: options checked, a failure explained. Exits non-zero
// on surprise.
#include <pulsor/engine.h>

#include <cstdio>
#include <memory>
#include <string>

int main() {
  pulsor::Options wrong;
  wrong.rangeStart = -1.0;
  std::string problem;
  if (pulsor::Engine::Create(wrong, &problem) || problem.empty()) return 1;
  const std::unique_ptr<pulsor::Engine> engine = pulsor::Engine::Create(pulsor::Options{}, &problem);
  if (!engine) return 2;
  const pulsor::Result result = engine->AnalyzeFile("no such file.wav");
  if (result.status != pulsor::Status::kCannotOpen || result.message.empty()) return 3;
  std::printf("engine host ok: %s %s\n", pulsor::EngineVersion(), pulsor::StatusName(result.status));
  return 0;
}
