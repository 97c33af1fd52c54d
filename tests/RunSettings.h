// RunSettings: the analyser's state that outlives a call (the command line's
// settings, the event store and its spill, the seams by which tests limit
// the disk or choose a decoder) put back as a new process starts with it, so
// that the tests of one binary pass in any order in one process.
// Every test is held to that: one that ends with a setting changed fails,
// naming the setting, and the settings are put back for the next test.
#pragma once

#include <string>

// Puts every setting back as a new process has it.
void ResetRunSettings();

// The settings that differ from a new process's, one line each; empty when
// none. Only the settings a test changes by assignment can be seen; the
// others are put back by ResetRunSettings alone.
std::string RunSettingsLeftChanged();

// Resets the settings when made and when it goes: a fixture's member, or
// the first line of a test that changes them.
struct FreshRunSettings {
  FreshRunSettings() { ResetRunSettings(); }
  ~FreshRunSettings() { ResetRunSettings(); }
  FreshRunSettings(const FreshRunSettings&) = delete;
  FreshRunSettings& operator=(const FreshRunSettings&) = delete;
};
