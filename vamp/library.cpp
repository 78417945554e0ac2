// The one symbol the plug-in library exports: Vamp hosts ask it for each plug-in in turn.
#include <vamp-sdk/PluginAdapter.h>

#include "beat_grid_plugin.h"

extern "C" __attribute__((visibility("default"))) const VampPluginDescriptor* vampGetPluginDescriptor(unsigned int version, unsigned int index) {
  static ::Vamp::PluginAdapter<pulsor::vamp::BeatGridPlugin> beatGrid;
  if (version < 1) return nullptr;
  return index == 0 ? beatGrid.getDescriptor() : nullptr;
}
