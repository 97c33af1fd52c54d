// Console: everything the program prints goes to standard output through
// here, buffered, with CR LF line ends.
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
