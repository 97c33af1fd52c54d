/*
 * Forwards each piece of text to the standard output channel of FileOps, and leaves failed writes
 * unreported until ConsoleFinish asks for them.
 */
#include "Console.h"

#include <cstring>
#include <string>

#include "FileOps.h"

void ConsoleWrite(std::string_view text) { FWriteString(StandardOutput(), text); }

void ConsoleChar(char character) { FWriteChar(StandardOutput(), character); }

void ConsoleLn() { FWriteLn(StandardOutput()); }

void ConsoleLine(std::string_view text) {
  ConsoleWrite(text);
  ConsoleLn();
}

void ConsoleFlush() { FlushFile(StandardOutput()); }

bool ConsoleFinish() {
  // Flushed before the check, since a write that fails only as the buffer empties would otherwise
  // go unnoticed.
  ConsoleFlush();
  const int failure = WriteFailure(StandardOutput());
  if (failure == 0) return true;
  const ChannelId error = StandardError();
  FWriteString(error, "maxusers: standard output: ");
  FWriteString(error, std::strerror(failure));
  // CR LF, as every line the program writes.
  FWriteString(error, "\r\n");
  FlushFile(error);
  return false;
}
