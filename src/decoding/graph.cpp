#include "decoding/graph.h"

namespace pulsor::decoding {

std::unique_ptr<Graph> CreateGraph() { return std::make_unique<Graph>(); }
void ClearGraph(Graph*) {}

}  // namespace pulsor::decoding
