#ifndef PULSOR_DECODING_GRAPH_H
#define PULSOR_DECODING_GRAPH_H

#include <memory>

namespace pulsor::decoding {

// The decoding graph. (Not built yet.)
class Graph {
 public:
  virtual ~Graph() = default;
};

std::unique_ptr<Graph> CreateGraph();
void ClearGraph(Graph* graph);

}  // namespace pulsor::decoding

#endif
