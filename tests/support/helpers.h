// The small helpers every kind of suite needs: whole files read and written, a text counted in
// a text, the directory the test programs are built into, and a bounded wait in real time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
// Writes the whole file, making the directories on the way.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// How often `what` stands in `text`, overlapping ones counted.
int CountOf(const std::string& text, const std::string& what);

// The directory of the running test or benchmark: the build's bin/, where the programs are.
std::filesystem::path BinDir();

// In-process tests boot the virtual PC without any serial device of this machine.
void NoSerialDevices();

// Polls cond until it holds, for at most limitMs of real time; whether it held.
bool WaitFor(const std::function<bool()>& cond, int limitMs = 5000);

} // namespace testsupport
