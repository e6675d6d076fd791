#pragma once

#include <memory>

#include "HTTP/Streamable.h"

namespace quvo {

// An input stream over a Streamable. A source that breaks off ends the stream like
// a normal end; Failed() tells the two apart.
std::unique_ptr<ErrorableIStream> MakeStreamableIStream(std::unique_ptr<Streamable> source);

}  // namespace quvo
