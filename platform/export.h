// Export macro of the platform's shared library.
#pragma once

#define PLATFORM_EXPORT __attribute__((visibility("default")))
