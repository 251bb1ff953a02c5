// SPDX-License-Identifier: MIT
// Identifiers of the interfaces the server asks of its own objects only, in process and never
// marshalled, to find its object behind a client's interface pointer. They follow COM's rules:
// a successful QueryInterface hands out a reference of its own, which the caller releases.
#pragma once

#include <windows.h>

namespace coffer::com {

// {5C0D6A8E-7F0B-4B8E-9C33-2E1B6F4A9D71}: a frame list, frame or container object.
inline constexpr IID IID_ICofferServerObject = {
    0x5c0d6a8e, 0x7f0b, 0x4b8e, {0x9c, 0x33, 0x2e, 0x1b, 0x6f, 0x4a, 0x9d, 0x71}};

// {0B7E3C52-4D1A-4F6B-A2C8-61E9D5F0A374}: a stream view of a frame's data.
inline constexpr IID IID_ICofferStreamView = {
    0x0b7e3c52, 0x4d1a, 0x4f6b, {0xa2, 0xc8, 0x61, 0xe9, 0xd5, 0xf0, 0xa3, 0x74}};

// Asks an object for one of these interfaces and takes its answer, letting go at once of the
// reference the query handed out: the caller's own reference keeps the object alive. A
// default answer when the object has no such interface.
template <class Interface, class Answer>
Answer AskServerObject(IUnknown* unknown, const IID& iid,
                       Answer (STDMETHODCALLTYPE Interface::*ask)()) {
  void* found = nullptr;
  if (!unknown || FAILED(unknown->QueryInterface(iid, &found)) || !found) return Answer();
  auto* object = static_cast<Interface*>(found);
  Answer answer = (object->*ask)();
  object->Release();
  return answer;
}

}  // namespace coffer::com
