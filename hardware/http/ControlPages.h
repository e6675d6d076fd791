#pragma once
// The interface's own small control pages: a table of its datastore that
// follows changes by long polling and writes edited values back.

#include <vector>

namespace hardware::http {

struct ControlPage {
  const char* path;
  const char* contentType;
  const char* body;
};

const std::vector<ControlPage>& ControlPages();

}  // namespace hardware::http
