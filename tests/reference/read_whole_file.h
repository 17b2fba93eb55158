// The one helper that the reference models share: a whole file read as clift reads its inputs.
#pragma once

#include <string>

#include "reference/reference_models.h"

namespace clift_reference {

/// A file as read by read_whole_file.
struct ReadFile {
  bool opened = false; ///< opened for reading, and no directory
  bool read = false;   ///< read to its end without an error
  FileKey key;
  std::string text; ///< the bytes before the first NUL
};

/// Opens path for reading and reads it whole.
ReadFile read_whole_file(const std::string &path);

} // namespace clift_reference
