#pragma once
// A sine written to a WAV file, the test signal to play through an endpoint
// or with audioclient --play.

#include <string>

namespace endpoint_tool {

struct Sine {
  double hz = 1000;
  double level = 0.5;  // of full scale
  int rate = 48000;
  int channels = 2;  // each the same sine
  double seconds = 3;
};

// Empty when the file was written (24-bit PCM); else why not.
std::string WriteSineFile(const std::string& path, const Sine& sine);

}  // namespace endpoint_tool
