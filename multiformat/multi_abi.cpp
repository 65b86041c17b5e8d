// The multi_* session interface: thin C glue over barcode_multiformat::Session. Every
// function survives a null session with its failure value and lets nothing escape.
#include <cstdint>
#include <new>

#include "include/dravik_stages.h"
#include "multiformat/session.h"

namespace {

using barcode_multiformat::Session;
using barcode_multiformat::SessionStatus;

constexpr uint32_t kCapabilities = 31;
// One value covers both a null session and a caught exception, so the status alone does not tell a
// caller which of the two happened.
constexpr uint32_t kFailure = static_cast<uint32_t>(SessionStatus::NullOrRefused);

// Undoes the cast made in multi_new, so a handle must come from there. A null handle stays null,
// which is what the callers test after the cast.
Session* session_of(MultiSession* s) { return reinterpret_cast<Session*>(s); }
const Session* session_of(const MultiSession* s) { return reinterpret_cast<const Session*>(s); }

// Runs f on the session behind the handle and narrows its result to the C status type. Exceptions
// end here because they must not unwind into a C caller.
template <class F>
uint32_t status_call(MultiSession* s, F&& f) {
  Session* session = session_of(s);
  if (!session) return kFailure;
  try {
    return static_cast<uint32_t>(f(*session));
  } catch (...) {
    return kFailure;
  }
}

// A scan whose failure leaves an empty output.
template <class F>
uint32_t scan_call(MultiSession* s, F&& f) {
  // On a throw the inner handler empties the output first, then the rethrow reaches status_call,
  // which turns it into kFailure. With a null session the lambda never runs.
  return status_call(s, [&](Session& session) {
    try {
      return f(session);
    } catch (...) {
      // Reached only by a throw; a status that f returns passes through with the output as f left
      // it.
      session.output.clear();
      throw;
    }
  });
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) uint32_t multi_capabilities(void) { return kCapabilities; }

// The caller owns the handle and gives it back once through multi_free. Null means that the
// allocation or the constructor threw.
__attribute__((visibility("default"))) MultiSession* multi_new(void) {
  try {
    return reinterpret_cast<MultiSession*>(new Session());
  } catch (...) {
    return nullptr;
  }
}

// Deleting null does nothing. Pointers obtained from the accessors below end with the session.
__attribute__((visibility("default"))) void multi_free(MultiSession* s) { delete session_of(s); }

__attribute__((visibility("default"))) uint32_t multi_prepare(MultiSession* s, uint64_t width, uint64_t height) {
  // Capturing by reference is sound because status_call runs the lambda before it returns.
  return status_call(s, [&](Session& session) { return session.prepare(width, height); });
}

__attribute__((visibility("default"))) uint32_t multi_prepare_rgba(MultiSession* s, uint64_t width,
                                                                   uint64_t height) {
  return status_call(s, [&](Session& session) { return session.prepare_rgba(width, height); });
}

// Points into the session's own buffer, not a copy, so fetch it again after a call that may resize
// that buffer.
__attribute__((visibility("default"))) uint8_t* multi_input(MultiSession* s) {
  Session* session = session_of(s);
  return session ? session->grey.data() : nullptr;
}

__attribute__((visibility("default"))) uint8_t* multi_input_rgba(MultiSession* s) {
  Session* session = session_of(s);
  return session ? session->rgba.data() : nullptr;
}

// Writable in place; the number of coefficients is not reported here, so the caller must know it.
__attribute__((visibility("default"))) double* multi_crop_transform(MultiSession* s) {
  Session* session = session_of(s);
  return session ? session->source.coefficients.data() : nullptr;
}

__attribute__((visibility("default"))) uint32_t multi_capture_source(MultiSession* s) {
  return status_call(s, [](Session& session) { return session.capture_source(); });
}

__attribute__((visibility("default"))) uint32_t multi_crop(MultiSession* s, uint64_t width, uint64_t height) {
  return status_call(s, [&](Session& session) { return session.crop(width, height); });
}

// Uses scan_call so that a throw midway leaves no stale or partial bytes for multi_output.
__attribute__((visibility("default"))) uint32_t multi_scan(MultiSession* s, uint32_t formats, uint64_t effort) {
  return scan_call(s, [&](Session& session) { return session.scan(formats, effort); });
}

__attribute__((visibility("default"))) uint32_t multi_scan_rgba(MultiSession* s, uint32_t formats,
                                                                uint64_t effort) {
  return scan_call(s, [&](Session& session) { return session.scan_rgba(formats, effort); });
}

__attribute__((visibility("default"))) const uint8_t* multi_output(const MultiSession* s) {
  const Session* session = session_of(s);
  return session ? session->output.data() : nullptr;
}

// Read together with multi_output after each scan; 0 also stands for a null session.
__attribute__((visibility("default"))) uint64_t multi_output_len(const MultiSession* s) {
  const Session* session = session_of(s);
  return session ? session->output.size() : 0;
}

}  // extern "C"
