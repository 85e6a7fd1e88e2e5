#pragma once
// Hints to the operating system about the memory that holds a firmware image.

#include <cstdint>

// Asks for the buffer to be backed by huge pages where the system offers them
// on request. A large image is otherwise faulted in 4 KiB at a time, and on
// virtual machines each of those faults costs more than copying the page.
// Only a hint: nothing changes when it is refused.
void AdviseHugePages(char* data, std::int64_t size);
