// Console: everything the program prints goes to standard output through
// here, buffered, with CR LF line ends. When standard output cannot be
// written, that alone goes to standard error, at the end of the run.
#pragma once

#include <cstdint>
#include <string_view>

void ConsoleWrite(std::string_view text);
void ConsoleChar(char character);
// Ends the line with CR LF.
void ConsoleLn();
// Writes `text` and ends the line.
void ConsoleLine(std::string_view text);
// Sends what is buffered to standard output now.
void ConsoleFlush();
// The end of the console: sends what is buffered, and when a write to
// standard output failed at any time in the run, prints
// "maxusers: standard output: " and the system's message on standard error.
// False in that case.
bool ConsoleFinish();
