/*
 * Keeps one replaceable name source for the process and asks it anew on each call, so a changed
 * name shows at once.
 */
#include "analyzer/framework/ApplicationName.h"

#include "analyzer/framework/ResourceLocator.h"

namespace Grandel {
namespace {

ApplicationNameSource& Source() {
  static ApplicationNameSource source;
  return source;
}

}  // namespace

void SetApplicationNameSource(ApplicationNameSource source) { Source() = std::move(source); }

UString CurrentApplicationName() { return Source() ? Source()() : ResourceLocator::Instance().GetAppName(); }

}  // namespace Grandel
