/*
 * Covers the process itself: its program path, environment, break signals, raw output and
 * immediate exit. HostWriteRawSafe and HostExitNow use only calls permitted in a signal handler.
 */
#include "platform/host.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

bool HostProgramPath(char* buffer, size_t size) {
  if (buffer == nullptr || size < 2) return false;
  ssize_t length = readlink("/proc/self/exe", buffer, size - 1);
  // A result filling the space may have been cut, so it is refused: size 10 accepts up to 8
  // characters.
  if (length <= 0 || static_cast<size_t>(length) >= size - 1) {
    buffer[0] = 0;
    return false;
  }
  buffer[length] = 0;
  return true;
}

const char* HostEnvironment(const char* name) { return getenv(name); }

bool HostIsDosMode() {
  const char* value = getenv("KEZ_DOS_MODE");
  return value != nullptr && strcmp(value, "1") == 0;
}

void HostSetBreakSignals(void (*handler)(int)) {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  // A null handler makes both signals ignored.
  action.sa_handler = handler != nullptr ? handler : SIG_IGN;
  sigemptyset(&action.sa_mask);
  // A second break while the handler runs would only repeat its work.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void HostUnbufferedStdout() { setvbuf(stdout, nullptr, _IONBF, 0); }

void HostWriteRawSafe(int stream, const char* text, size_t length) {
  // Here 0 is standard output, unlike HostStdStream, where it is 1.
  int fd = stream == 0 ? STDOUT_FILENO : STDERR_FILENO;
  while (length > 0) {
    // write may take only part, so the loop continues with the rest.
    ssize_t written = write(fd, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

// Skips exit handlers and leaves buffered stdio output unwritten.
void HostExitNow(int status) { _exit(status); }
