// SPDX-License-Identifier: MIT
#include "conversions.h"

#include <new>
#include <string>
#include <vector>

#include "coffer/platform/text.h"

namespace coffer::com {

// Moves values between VARIANTs and the library's own types, turns C++ exceptions into HRESULTs
// with error information, and runs script calls through type information. The converters throw
// ConversionError, NullPointerError or std::bad_alloc, which ReportCurrentException maps to codes
// for the caller. Stream failures take a second path: they are noted in thread-local state, which
// a TStreamFailureScope opens for each member and reads before it closes. InvokeForScripts adjusts
// the arguments beforehand and the result afterwards, so it must read the member's return value
// only once the call is over.
DisconnectedError::DisconnectedError()
    : std::runtime_error(
          "The frame or frame list this object stands for no longer exists (deleted, cleared, "
          "reloaded or released with its container).") {}

DisconnectedError::DisconnectedError(const char* message) : std::runtime_error(message) {}

namespace {

// VariantClear on scope exit.
struct ScopedVariant {
  VARIANT v;
  ScopedVariant() { VariantInit(&v); }
  ~ScopedVariant() { VariantClear(&v); }
  // A copy would hold the same BSTR or interface pointer, and two destructors would then free it
  // twice.
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
};

// The VARIANT with every level of VT_BYREF resolved (VBScript passes [in] arguments by
// reference).
void CopyIndirect(ScopedVariant& target, const VARIANT& value) {
  HRESULT hr = VariantCopyInd(&target.v, const_cast<VARIANT*>(&value));
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  if (FAILED(hr)) throw ConversionError("The argument cannot be read (invalid VARIANT).");
}

constexpr size_t kMaxMessageLength = 2000;
constexpr const char* kGoneStreamMessage =
    "The stream this frame reads its data from no longer exists (its frame was deleted, or "
    "released with its container).";
// The first client stream failure of the member running on this thread.
thread_local HRESULT tStreamFailure = S_OK;
// Empty while a failure is noted means its text is missing, and the reporting code puts a general
// sentence in its place.
thread_local std::string tStreamFailureMessage;
// Nesting depth of the scopes on this thread; reaching zero marks the end of the outermost member.
thread_local int tStreamScopes = 0;
}  // namespace

// The first failure wins, and success codes are ignored. The code is stored before the text, so
// running out of memory during the copy loses only the message, not the failure.
void NoteStreamFailure(HRESULT hr, const std::string& message) noexcept {
  if (tStreamFailure != S_OK || !FAILED(hr)) return;
  tStreamFailure = hr;
  try {
    tStreamFailureMessage = message;
  } catch (...) {
    tStreamFailureMessage.clear();
  }
}

// Throws without clearing the note, so the enclosing scope can still report the same failure
// afterwards.
void RaiseNotedStreamFailure() {
  if (tStreamFailure == S_OK) return;
  if (tStreamFailure == RPC_E_DISCONNECTED) throw DisconnectedError(kGoneStreamMessage);
  throw std::runtime_error(tStreamFailureMessage.empty() ? "The client's stream failed."
                                                         : tStreamFailureMessage);
}

// Sets the caller's failure aside so that this member starts with none. The swap also leaves the
// thread's message empty, because FOuterMessage is still empty at that point.
TStreamFailureScope::TStreamFailureScope() noexcept : FOuter(tStreamFailure) {
  FOuterMessage.swap(tStreamFailureMessage);
  tStreamFailure = S_OK;
  ++tStreamScopes;
}

TStreamFailureScope::~TStreamFailureScope() {
  if (--tStreamScopes == 0) {
    tStreamFailure = S_OK;  // the next call starts clean
    tStreamFailureMessage.clear();
  } else if (FOuter != S_OK) {
    // The caller's failure came first, so it replaces whatever this member noted. If the caller
    // had E_FAIL and this member noted RPC_E_DISCONNECTED, E_FAIL is what remains.
    tStreamFailure = FOuter;
    tStreamFailureMessage.swap(FOuterMessage);
  }  // else the calling member sees this one's failure, if any
}

HRESULT TStreamFailureScope::Report(REFIID iid) const noexcept {
  if (tStreamFailure == S_OK) return S_OK;
  if (tStreamFailure == RPC_E_DISCONNECTED)
    return ReportError(iid, RPC_E_DISCONNECTED, kGoneStreamMessage);
  return ReportError(
      iid, E_FAIL,
      tStreamFailureMessage.empty() ? "The client's stream failed." : tStreamFailureMessage);
}

bool TStreamFailureScope::Disconnected() const noexcept {
  return tStreamFailure == RPC_E_DISCONNECTED;
}

// Returns hr even when no error object can be made, so a caller can return this call directly and
// loses at most the description.
HRESULT ReportError(REFIID iid, HRESULT hr, const std::string& message) noexcept {
  ICreateErrorInfo* create = nullptr;
  if (SUCCEEDED(CreateErrorInfo(&create))) {
    create->SetGUID(iid);
    create->SetSource(const_cast<LPOLESTR>(L"Coffer"));
    // Whatever a message quotes (a file name of any length), its description stays short.
    String text = ShortenForMessage(FromUtf8(message), kMaxMessageLength);
    std::wstring wide(text.begin(), text.end());
    create->SetDescription(const_cast<LPOLESTR>(wide.c_str()));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
      // SetErrorInfo takes its own reference, so both pointers obtained here are still released.
      SetErrorInfo(0, info);
      info->Release();
    }
    create->Release();
  }
  return hr;
}

// Rethrows the current exception to sort it by type; with none in flight, the bare throw would end
// the process. The specific handlers must stay above std::exception, which is their base and would
// turn them all into E_FAIL.
HRESULT ReportCurrentException(REFIID iid) noexcept {
  try {
    throw;
  } catch (const DisconnectedError& e) {
    return ReportError(iid, RPC_E_DISCONNECTED, e.what());
  } catch (const ConversionError& e) {
    return ReportError(iid, DISP_E_TYPEMISMATCH, e.what());
  } catch (const NullPointerError& e) {
    return ReportError(iid, E_POINTER, e.what());
  } catch (const std::out_of_range& e) {
    return ReportError(iid, DISP_E_BADINDEX, e.what());
  } catch (const std::bad_alloc&) {
    return ReportError(iid, E_OUTOFMEMORY, "Out of memory.");
  } catch (const std::exception& e) {
    return ReportError(iid, E_FAIL, e.what());
  } catch (...) {
    return ReportError(iid, E_FAIL, "Unknown error.");
  }
}

String BstrToText(BSTR text) {
  if (!text) return String();
  return String(reinterpret_cast<const char16_t*>(text), SysStringLen(text));
}

// The caller owns the result and must free it or hand it to a VARIANT. Empty text gives a BSTR of
// length zero, not a null one.
BSTR MakeBstr(const String& text) {
  BSTR result = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                                  static_cast<UINT>(text.size()));
  if (!result) throw std::bad_alloc();
  return result;
}

String VariantToText(const VARIANT& value) {
  ScopedVariant local;
  CopyIndirect(local, value);
  switch (V_VT(&local.v)) {
    case VT_EMPTY:
      return String();
    case VT_BSTR:
      return BstrToText(V_BSTR(&local.v));
    case VT_NULL:
      throw ConversionError("A null value cannot be used as text.");
    // Refused here because VariantChangeType would otherwise ask the object for its default
    // property.
    case VT_DISPATCH:
    case VT_UNKNOWN:
      throw ConversionError("An object cannot be used as text.");
    default:
      break;
  }
  ScopedVariant text;
  // Converts by the user's locale, so the decimal sign and the date order in the text depend on
  // it.
  HRESULT hr = VariantChangeType(&text.v, &local.v, 0, VT_BSTR);
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  if (FAILED(hr)) throw ConversionError("The argument cannot be converted to text.");
  return BstrToText(V_BSTR(&text.v));
}

double VariantToDate(const VARIANT& value) {
  ScopedVariant local;
  CopyIndirect(local, value);
  if (V_VT(&local.v) == VT_DATE) return V_DATE(&local.v);
  if (V_VT(&local.v) == VT_NULL || V_VT(&local.v) == VT_DISPATCH || V_VT(&local.v) == VT_UNKNOWN)
    throw ConversionError("The argument cannot be converted to a date.");
  ScopedVariant date;
  HRESULT hr = VariantChangeType(&date.v, &local.v, 0, VT_DATE);
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  if (FAILED(hr)) throw ConversionError("The argument cannot be converted to a date.");
  return V_DATE(&date.v);
}

// Short text keeps the padding and long text is cut: "en" gives 'e', 'n', ' '. Masking folds wider
// characters, so U+0141 becomes 0x41.
TLanguageID TextToLanguageID(const String& text) {
  TLanguageID id{' ', ' ', ' '};
  for (size_t i = 0; i < id.size() && i < text.size(); ++i)
    id[i] = static_cast<uint8_t>(text[i] & 0xFF);
  return id;
}

// Padding spaces stay, so "en" stored by TextToLanguageID comes back as "en " with three
// characters.
String LanguageIDToText(const TLanguageID& id) {
  String text;
  for (uint8_t b : id)
    if (b != 0) text.push_back(static_cast<char16_t>(b));
  return text;
}

VARIANT* OutVariant(VARIANT* out) {
  if (!out) throw NullPointerError();
  // Initialised rather than cleared, since an [out] argument may arrive with arbitrary bytes that
  // must not be freed as a value.
  VariantInit(out);
  return out;
}

void SetText(VARIANT* out, const String& text) {
  // Made before out is touched, so a failed allocation leaves out as it was. Afterwards out owns
  // the BSTR.
  BSTR bstr = MakeBstr(text);
  VariantInit(out);
  V_VT(out) = VT_BSTR;
  V_BSTR(out) = bstr;
}

IUnknown* VariantToUnknown(const VARIANT& value) {
  ScopedVariant local;
  CopyIndirect(local, value);
  IUnknown* unknown = nullptr;
  if (V_VT(&local.v) == VT_UNKNOWN)
    unknown = V_UNKNOWN(&local.v);
  else if (V_VT(&local.v) == VT_DISPATCH)
    unknown = V_DISPATCH(&local.v);
  // Also catches an object VARIANT whose pointer is null.
  if (!unknown) throw ConversionError("The argument holds no object.");
  // Must come before the return, where local's destructor drops the reference this pointer was
  // read from.
  unknown->AddRef();
  return unknown;
}

IStream* VariantToStream(const VARIANT& value) {
  IUnknown* unknown = VariantToUnknown(value);
  IStream* stream = nullptr;
  HRESULT hr = unknown->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream));
  // The stream holds its own reference by now, so this one is dropped before the check that may
  // throw.
  unknown->Release();
  if (FAILED(hr) || !stream) throw ConversionError("The argument's object is not an IStream.");
  return stream;
}

namespace {

// The description of member id as flags call it, or nullptr; the caller releases it.
FUNCDESC* FindFunction(ITypeInfo* info, DISPID id, WORD flags) {
  TYPEATTR* attributes = nullptr;
  if (FAILED(info->GetTypeAttr(&attributes))) return nullptr;
  // Copied out because the attributes cannot be read after their release.
  const WORD count = attributes->cFuncs;
  info->ReleaseTypeAttr(attributes);
  for (WORD i = 0; i < count; ++i) {
    FUNCDESC* function = nullptr;
    if (FAILED(info->GetFuncDesc(i, &function))) continue;
    // The id alone is not enough: a property's get and put share it and differ only in invkind.
    if (function->memid == id && (function->invkind & flags) != 0) return function;
    info->ReleaseFuncDesc(function);
  }
  return nullptr;
}

// A script's number (by value or by reference) as VT_ERROR; false for anything else.
bool NumberAsError(const VARIANT& argument, VARIANT& error) {
  // Leaves error untouched when it returns false. A double 5.0 becomes VT_I4 5, then VT_ERROR with
  // code 5; a number outside the signed 32-bit range fails the conversion, and text is not taken
  // at all.
  VARIANT value;
  VariantInit(&value);
  if (FAILED(VariantCopyInd(&value, const_cast<VARIANT*>(&argument)))) return false;
  const VARTYPE type = V_VT(&value);
  const bool number = type == VT_I1 || type == VT_I2 || type == VT_I4 || type == VT_I8 ||
                      type == VT_UI1 || type == VT_UI2 || type == VT_UI4 || type == VT_UI8 ||
                      type == VT_INT || type == VT_UINT || type == VT_R4 || type == VT_R8;
  bool converted = false;
  if (number && SUCCEEDED(VariantChangeType(&value, &value, 0, VT_I4))) {
    VariantInit(&error);
    V_VT(&error) = VT_ERROR;
    V_ERROR(&error) = V_I4(&value);
    converted = true;
  }
  VariantClear(&value);
  return converted;
}

}  // namespace

HRESULT InvokeForScripts(ITypeInfo* info, void* object, DISPID id, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* exception, UINT* argError,
                         const HRESULT& lastResult) noexcept {
  FUNCDESC* function = FindFunction(info, id, flags);
  DISPPARAMS adjusted = params ? *params : DISPPARAMS{};
  std::vector<VARIANT> arguments;
  bool hasResultValue = true;
  if (function != nullptr) {
    // An HRESULT return type carries no value for the script, unless a parameter marked as the
    // return value turns this back on below.
    hasResultValue = function->elemdescFunc.tdesc.vt != VT_HRESULT;
    const bool positional = params != nullptr && params->cNamedArgs == 0;
    try {
      // A shallow copy: the caller still owns the contents, so nothing here is cleared. Replacing
      // an element changes only this array, not the caller's.
      if (positional) arguments.assign(params->rgvarg, params->rgvarg + params->cArgs);
    } catch (const std::bad_alloc&) {
      info->ReleaseFuncDesc(function);
      return E_OUTOFMEMORY;
    }
    for (UINT i = 0; i < static_cast<UINT>(function->cParams); ++i) {
      const ELEMDESC& parameter = function->lprgelemdescParam[i];
      if (parameter.paramdesc.wParamFlags & PARAMFLAG_FRETVAL) hasResultValue = true;
      // Positional arguments come last parameter first.
      VARIANT error;
      // With three arguments, parameter 0 is found at index 2 and parameter 2 at index 0.
      if (positional && i < params->cArgs && parameter.tdesc.vt == VT_HRESULT &&
          NumberAsError(params->rgvarg[params->cArgs - 1 - i], error)) {
        arguments[params->cArgs - 1 - i] = error;
      }
    }
    if (positional) adjusted.rgvarg = arguments.data();
    info->ReleaseFuncDesc(function);
  }
  HRESULT hr = info->Invoke(object, id, flags, &adjusted, result, exception, argError);
  // lastResult is a reference that the member updates during Invoke, so it has its value only now.
  // A result the call already filled is left alone.
  if (hr == S_OK && !hasResultValue && lastResult > 0 && result != nullptr &&
      V_VT(result) == VT_EMPTY) {
    V_VT(result) = VT_I4;
    V_I4(result) = lastResult;
  }
  return hr;
}

}  // namespace coffer::com
