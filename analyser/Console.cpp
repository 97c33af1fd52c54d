/*
 * Thin wrappers over the file library: each call fetches the standard output channel anew, keeping
 * no state here.
 */
#include "Console.h"

#include "FileOps.h"

void ConsoleWrite(std::string_view text) { FWriteString(StandardOutput(), text); }

void ConsoleChar(char character) { FWriteChar(StandardOutput(), character); }

void ConsoleLn() { FWriteLn(StandardOutput()); }

void ConsoleLine(std::string_view text) {
  ConsoleWrite(text);
  ConsoleLn();
}

void ConsoleFlush() { FlushFile(StandardOutput()); }
