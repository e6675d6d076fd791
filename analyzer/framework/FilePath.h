#pragma once
// A location on a Windows file system: a root (a drive "C:" or a share
// "server\share"), a folder ("\Users\Ann") and a last name. Wide file calls
// get the long-path form ("\\?\C:\..."), streams the UTF-8 text, both mapped
// into the system root on this machine.

#include <filesystem>

#include "analyzer/framework/UString.h"

namespace Grandel {

class FilePath {
 public:
  FilePath() = default;
  // Never fails: a text that matches no pattern leaves the root empty.
  explicit FilePath(const UString& text);
  // The item of that name inside the folder the path denotes.
  FilePath(const FilePath& folder, const UString& name);

  bool IsNetwork() const { return network_; }
  const UString& GetRoot() const { return root_; }
  const UString& GetFolder() const { return folder_; }
  const UString& GetName() const { return name_; }
  bool HasRoot() const { return !root_.empty(); }

  UString ToString() const;
  std::string ToUTF8() const;
  UString LongRootString() const;
  UString LongFolderString() const;
  UString ToLongPathString() const;
  // The file a stream opens for this path here.
  std::filesystem::path ToStreamPath() const;

  bool Exists() const;
  bool IsFolder() const;
  // The folder of that name inside this path, created with any missing
  // folders above it when the name is not empty. Throws the Win32 error (as a
  // ULONG) when it cannot be created; a folder or file already there is fine.
  FilePath Subfolder(const UString& name) const;

  bool operator==(const FilePath& other) const = default;

 private:
  bool network_ = false;
  UString root_;
  UString folder_;
  UString name_;
};

}  // namespace Grandel
