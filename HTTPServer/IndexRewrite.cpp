/*
 * Sends the three spellings of the site's root to the start page.
 */
#include "HTTPServer/IndexRewrite.h"

std::string IndexRewrite(std::string path) {
  if (path == "/" || path == "/index" || path == "/index.html") {
    return kStartPage;
  }
  return path;
}
