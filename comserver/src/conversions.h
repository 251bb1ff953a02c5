// SPDX-License-Identifier: MIT
// Automation values to and from the library's values, and the guard that keeps every error
// inside a member: each failure becomes an HRESULT plus an IErrorInfo with its message.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <stdexcept>
#include <string>

#include "coffer/CofferTypes.h"

namespace coffer::com {

// The object's frame, list or container is gone: the member answers RPC_E_DISCONNECTED.
class DisconnectedError : public std::runtime_error {
 public:
  DisconnectedError();
  explicit DisconnectedError(const char* message);
};

// An argument that cannot become the value the member needs: DISP_E_TYPEMISMATCH.
class ConversionError : public std::runtime_error {
 public:
  explicit ConversionError(const std::string& message) : std::runtime_error(message) {}
};

// A null address where the member must store a result: E_POINTER.
class NullPointerError : public std::runtime_error {
 public:
  NullPointerError() : std::runtime_error("A result address is null.") {}
};

// Runs one member's body and maps what it throws to an HRESULT with error information
// (source "Coffer", interface iid). The body returns the member's HRESULT on success. A
// client's stream that failed during a body answering S_OK fails the member too: the library
// reads what it can and may answer an empty value, which must not pass for the data.
template <class Body>
HRESULT Guarded(REFIID iid, Body&& body) noexcept;

// Notes a client's stream failure (hr, with the message the failure raised) for the member
// running on this thread.
void NoteStreamFailure(HRESULT hr, const std::string& message) noexcept;

// Raises the client stream failure noted so far in this member, if any: for a member that
// must not go on (commit a file) after the library took a failed read for the end.
void RaiseNotedStreamFailure();

// The stream failures of one member; a nested member's failures count for its caller too.
class TStreamFailureScope {
 public:
  TStreamFailureScope() noexcept;
  ~TStreamFailureScope();
  TStreamFailureScope(const TStreamFailureScope&) = delete;
  TStreamFailureScope& operator=(const TStreamFailureScope&) = delete;
  // Reports the first failure noted in this scope (RPC_E_DISCONNECTED for a stream whose
  // frame is gone, E_FAIL for others), or returns S_OK when there was none.
  HRESULT Report(REFIID iid) const noexcept;
  // Whether that failure was a stream view's frame that is gone.
  bool Disconnected() const noexcept;

 private:
  HRESULT FOuter;
  std::string FOuterMessage;
};

// Sets the thread's error information and returns hr.
HRESULT ReportError(REFIID iid, HRESULT hr, const std::string& message) noexcept;
// Maps the exception being handled (call inside a catch block) to an HRESULT.
HRESULT ReportCurrentException(REFIID iid) noexcept;

template <class Body>
HRESULT Guarded(REFIID iid, Body&& body) noexcept {
  TStreamFailureScope streams;
  try {
    HRESULT hr = body();
    return hr == S_OK ? streams.Report(iid) : hr;
  } catch (...) {
    // A stream whose frame is gone is what the member failed of, whatever the library said.
    if (streams.Disconnected()) return streams.Report(iid);
    return ReportCurrentException(iid);
  }
}

// ---- Dispatch ----------------------------------------------------------------------------
// IDispatch::Invoke through the type information, with what scripts need besides: a number
// given for an HRESULT argument (GetErrorString's code), which the type information takes as
// VT_ERROR only, becomes one; and a member without a result value that returns an HRESULT
// above zero (the result codes of LoadFile, SaveToFile, ...) hands it back as the call's
// value, which a script otherwise never sees: no error is raised for it. lastResult is what
// the member returned, set while it ran.
HRESULT InvokeForScripts(ITypeInfo* info, void* object, DISPID id, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* exception, UINT* argError,
                         const HRESULT& lastResult) noexcept;

// ---- Arguments ---------------------------------------------------------------------------
// Text of a VARIANT: a BSTR as it is (embedded NULs kept), VT_EMPTY as empty text, numbers
// and dates in their text form; null, objects and anything else raise ConversionError.
String VariantToText(const VARIANT& value);
// An automation date: a VT_DATE as it is, a number as days, text as the platform parses it.
double VariantToDate(const VARIANT& value);
// BSTR text (a null BSTR is empty).
String BstrToText(BSTR text);
// The four bytes of a format ID and the three of a language code: spaces, then the low 8
// bits of the leading characters.
TLanguageID TextToLanguageID(const String& text);
// Each non-zero byte as the character of that code; zero bytes are left out.
String LanguageIDToText(const TLanguageID& id);
// Low 32 bits of an index, as the library's signed index.
inline int64_t IndexArg(uint64_t index) {
  return static_cast<int32_t>(static_cast<uint32_t>(index));
}
inline bool BoolArg(VARIANT_BOOL value) { return value != 0; }

// ---- Results -------------------------------------------------------------------------------
// Empties an [out] VARIANT (raises NullPointerError for a null address).
VARIANT* OutVariant(VARIANT* out);
template <class T>
T* OutValue(T* out) {
  if (!out) throw NullPointerError();
  return out;
}
// Stores text as a VT_BSTR (raises std::bad_alloc when the BSTR cannot be made).
void SetText(VARIANT* out, const String& text);
BSTR MakeBstr(const String& text);

// ---- Interfaces from VARIANTs -----------------------------------------------------------------
// The IUnknown a VARIANT holds (VT_UNKNOWN or VT_DISPATCH, also by reference), with its own
// reference; raises ConversionError when it holds none.
IUnknown* VariantToUnknown(const VARIANT& value);
// The IStream behind a VARIANT, with its own reference; raises ConversionError otherwise.
IStream* VariantToStream(const VARIANT& value);

}  // namespace coffer::com
