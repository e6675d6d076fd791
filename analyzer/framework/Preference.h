#pragma once
// Typed per-owner settings that survive the program. All groups live in one
// item tree, loaded once per process from the user's "Preferences.xml" and
// written back whole when a preference object goes away after any change.
// GUI thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "analyzer/framework/UString.h"

namespace Grandel {

class ContainerItem;

// Keys are plain ASCII names given in the code.
inline UString PreferenceKey(const char* key) { return UString(key, UString::kLatin1); }

class Preference {
 public:
  class Data;

  // Finds or makes the group. Throws the Win32 error (a ULONG) when the
  // preferences folder cannot be created.
  explicit Preference(const UString& group);
  // Writes the file when anything changed; never throws.
  virtual ~Preference();
  Preference(const Preference&) = delete;
  Preference& operator=(const Preference&) = delete;

  // False, leaving `out` as it was, when the group holds no item of that key
  // and type (or there is no group).
  bool GetInt(const UString& key, std::int32_t& out) const;
  bool GetFloat(const UString& key, float& out) const;
  bool GetString(const UString& key, UString& out) const;
  void SetInt(const UString& key, std::int32_t value);
  void SetFloat(const UString& key, float value);
  void SetString(const UString& key, const UString& value);

  // What went wrong with the file since the last call (a damaged file kept
  // aside, a write that failed), for the program to show; each was also printed.
  static std::vector<UString> TakeReports();
  // Tests start over without a loaded tree.
  static void ResetForTesting();

 private:
  std::unique_ptr<Data> data_;
};

class Preference::Data {
 public:
  explicit Data(const UString& group);
  virtual ~Data();
  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;

  const boost::shared_ptr<ContainerItem>& Group() const { return group_; }

 private:
  boost::shared_ptr<ContainerItem> group_;
};

}  // namespace Grandel
