// libjpeg's fatal errors as a jump back to the caller: libjpeg's error_exit must not return.
// Include after <cstdio> and <jpeglib.h>; the including target links libjpeg.
#pragma once

#include <csetjmp>

namespace platform {

/// Install with `cinfo.err = jpeg_std_error(&e.manager); e.manager.error_exit = jpegErrorExit;`
/// and `if (setjmp(e.jump)) { ...message in e.message... }` before the first libjpeg call. The
/// code between the setjmp and the jump must hold no C++ object that needs destroying.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

inline void jpegErrorExit(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

}  // namespace platform
