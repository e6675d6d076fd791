/*
 * Keeps the program's preferences in one item tree, read from an XML file when the first Data
 * object needs it. A Preference works on one named group of that tree through its Data object, and
 * changes stay in memory until a Data object is destroyed, which writes the whole tree. The tree
 * and its changed flag are shared, so whichever object ends first also saves what the others have
 * set so far.
 */
#include "analyzer/framework/Preference.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include <boost/make_shared.hpp>

#include "analyzer/framework/ApplicationName.h"
#include "analyzer/framework/ContainerItem.h"
#include "analyzer/framework/FilePath.h"
#include "analyzer/framework/ItemTreeXML.h"
#include "analyzer/framework/SpecialFolders.h"
#include "platform/base/WindowsTypes.h"

namespace Grandel {
namespace {

constexpr char16_t kMakerFolder[] = u"Quvo";
constexpr char16_t kFileName[] = u"Preferences.xml";
constexpr char kDamagedSuffix[] = ".bad";

struct Store {
  boost::shared_ptr<ContainerItem> root;
  bool changed = false;
  std::vector<UString> reports;
};

Store& TheStore() {
  static Store store;
  return store;
}

void Report(const std::string& text) {
  std::printf("Preferences: %s\n", text.c_str());
  std::fflush(stdout);
  TheStore().reports.push_back(UString(text.c_str(), UString::kUTF8));
}

// Creates the folders on the way.
FilePath PreferencesFile() {
  const FilePath folder = FilePath(GetLocalAppDataFolder()).Subfolder(kMakerFolder).Subfolder(CurrentApplicationName());
  return FilePath(folder, kFileName);
}

boost::shared_ptr<ContainerItem> NewRoot() {
  // A fresh tree counts as changed, so the file is created even if no value is ever set.
  TheStore().changed = true;
  return boost::make_shared<ContainerItem>(CurrentApplicationName());
}

// A file that cannot be read is kept aside rather than overwritten by the
// next write, so what was in it can still be recovered.
void KeepDamagedFile(const FilePath& file) {
  const std::filesystem::path path = file.ToStreamPath();
  std::filesystem::path kept = path;
  // Appends to the name, giving Preferences.xml.bad. An earlier file of that name is replaced.
  kept += kDamagedSuffix;
  std::error_code error;
  std::filesystem::rename(path, kept, error);
  if (error) {
    Report(path.string() + " cannot be read and could not be kept aside (" + error.message() +
           "); the defaults are used and it will be overwritten");
  } else {
    Report(path.string() + " cannot be read; it was kept as " + kept.string() + " and the defaults are used");
  }
}

void LoadRoot() {
  Store& store = TheStore();
  const FilePath file = PreferencesFile();
  if (!file.Exists() || !file.HasRoot()) {
    store.root = NewRoot();
    return;
  }
  try {
    store.root = ReadItemTree(file);
  } catch (...) {
    // The move has to come before NewRoot's tree is written, since that goes to the same path.
    KeepDamagedFile(file);
    store.root = NewRoot();
  }
}

void WriteRoot() {
  Store& store = TheStore();
  try {
    const FilePath file = PreferencesFile();
    if (file.HasRoot()) {
      WriteItemTree(file, store.root);
      // Cleared only after a successful write. After a failure the flag stays set, and the next
      // Data object to be destroyed tries again.
      store.changed = false;
    }
  } catch (ULONG error) {
    Report("the preferences folder cannot be created (Windows error " + std::to_string(error) + ")");
  } catch (...) {
    // Nothing may escape from the write, because it runs inside a destructor, where an exception
    // would end the program.
    Report("the preferences could not be written; the file was left as it was");
  }
}

template <typename Kind>
bool Get(const Preference::Data& data, boost::shared_ptr<Kind> (ContainerItem::*find)(const UString&) const,
         const UString& key, auto& out) {
  // A missing group or key returns false and leaves out untouched, so callers can put their
  // default there beforehand.
  if (!data.Group()) {
    return false;
  }
  const boost::shared_ptr<Kind> item = (*data.Group().*find)(key);
  if (!item) {
    return false;
  }
  using Out = std::remove_reference_t<decltype(out)>;
  const auto stored = item->GetValue();
  if constexpr (std::is_same_v<Out, float>) {
    // A hand-edited double beyond float's range reads as an infinity, which
    // the caller can refuse, instead of an undefined conversion.
    if (std::isfinite(stored) && std::fabs(stored) > std::numeric_limits<float>::max()) {
      // A stored 1e39 is above float's largest value, about 3.4e38, and becomes infinity. Stored
      // infinities and NaN skip this branch and convert as they are.
      out = stored > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
      return true;
    }
  }
  out = static_cast<Out>(stored);
  return true;
}

template <typename Kind, typename Value>
void Set(const Preference::Data& data, boost::shared_ptr<Kind> (ContainerItem::*find)(const UString&) const,
         boost::shared_ptr<Kind> (ContainerItem::*add)(const UString&, Value), const UString& key, Value value) {
  if (!data.Group()) {
    return;
  }
  // An existing item is updated in place, so a key is not added twice.
  if (const boost::shared_ptr<Kind> item = (*data.Group().*find)(key)) {
    item->SetValue(value);
  } else {
    (*data.Group().*add)(key, value);
  }
  // Set even when the new value equals the old one, so any call leads to a write.
  TheStore().changed = true;
}

}  // namespace

Preference::Data::Data(const UString& group) {
  Store& store = TheStore();
  if (!store.root) {
    LoadRoot();
  }
  if (store.root) {
    group_ = store.root->FindContainer(group);
    if (!group_) {
      // Asking for an unknown group creates it and marks the tree changed, so even a Preference
      // that is only read can cause a write.
      group_ = store.root->AddContainer(group);
      store.changed = true;
    }
  }
}

Preference::Data::~Data() {
  // The group is null if the constructor got no tree, and then nothing is written.
  if (TheStore().root && group_ && TheStore().changed) {
    WriteRoot();
  }
}

Preference::Preference(const UString& group) : data_(std::make_unique<Data>(group)) {}

Preference::~Preference() = default;

bool Preference::GetInt(const UString& key, std::int32_t& out) const {
  return Get(*data_, &ContainerItem::FindSInt32, key, out);
}
bool Preference::GetFloat(const UString& key, float& out) const {
  return Get(*data_, &ContainerItem::FindDouble, key, out);
}
bool Preference::GetString(const UString& key, UString& out) const {
  return Get(*data_, &ContainerItem::FindText, key, out);
}

void Preference::SetInt(const UString& key, std::int32_t value) {
  Set(*data_, &ContainerItem::FindSInt32, &ContainerItem::AddSInt32, key, value);
}
void Preference::SetFloat(const UString& key, float value) {
  // The cast makes both uses of Value in Set agree on double; a float argument would make the
  // deduction fail.
  Set(*data_, &ContainerItem::FindDouble, &ContainerItem::AddDouble, key, static_cast<double>(value));
}
void Preference::SetString(const UString& key, const UString& value) {
  // The template arguments are spelled out because AddText takes a const reference while the value
  // alone would deduce a plain UString.
  Set<UStringItem, const UString&>(*data_, &ContainerItem::FindText, &ContainerItem::AddText, key, value);
}

// Hands over the collected messages and leaves the list empty, so each is returned once.
std::vector<UString> Preference::TakeReports() { return std::exchange(TheStore().reports, {}); }

// Drops the tree, unsaved changes and reports; the next Data object reads the file again.
void Preference::ResetForTesting() { TheStore() = Store(); }

}  // namespace Grandel
