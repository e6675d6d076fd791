#pragma once
// The demo's views on a window's root: a button that changes colour when
// pressed and takes the key focus, a handle dragged with the pointer hidden,
// a field echoing keys, a wheel counter, labels with tooltips, and a backdrop
// of lines, arcs, a rounded rectangle and PNG images. Each event is printed
// as one line on standard output ("button 1", "field ab", "key 13",
// "handle 230 40", "wheel 2"), which the end-to-end test reads.

#include <memory>
#include <vector>

#include "analyzer/framework/View.h"

namespace Grandel::demo {

// The images the backdrop draws, found among the resources.
inline constexpr const char* kDemoImages[] = {"DemoDisc", "DemoBars"};

class DemoScene {
 public:
  // The scene fills the root's content area.
  explicit DemoScene(View& root);
  ~DemoScene();
  DemoScene(const DemoScene&) = delete;
  DemoScene& operator=(const DemoScene&) = delete;

 private:
  std::vector<std::unique_ptr<View>> views_;
};

}  // namespace Grandel::demo
