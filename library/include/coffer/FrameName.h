// SPDX-License-Identifier: MIT
// A frame's name (TCofferFrame::ID): a UTF-16 string that keeps a short name inside itself.
//
// Names of up to kInlineUnits code units (the common case: "TIT2", "n0000042") take no heap
// block; a longer one holds one. A name reads like a String: it converts to a String and to a
// std::u16string_view, compares with Strings, views and literals, and offers the reading
// members of a string (size, empty, data, c_str, [], begin/end, substr, find). Assigning a
// String, a view or a literal replaces it.
//
// Errors: building, copying or assigning a long name lets std::bad_alloc through; moves never
// raise.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "coffer/CofferExport.h"
#include "coffer/CofferTypes.h"

namespace coffer {

class COFFER_EXPORT TFrameName {
 public:
  using value_type = char16_t;
  using size_type = std::size_t;
  using const_iterator = const char16_t*;
  using iterator = const_iterator;
  static constexpr size_type npos = String::npos;
  static constexpr size_type kInlineUnits = 11;

  TFrameName() noexcept { SetShortSize(0); }
  TFrameName(std::u16string_view Text) { Set(Text); }
  TFrameName(const String& Text) : TFrameName(std::u16string_view(Text)) {}
  TFrameName(const char16_t* Text) : TFrameName(std::u16string_view(Text)) {}
  TFrameName(const TFrameName& Other) : TFrameName(Other.view()) {}
  TFrameName(TFrameName&& Other) noexcept {
    std::memcpy(FUnits, Other.FUnits, sizeof FUnits);
    Other.SetShortSize(0);
  }
  ~TFrameName() {
    if (IsLong()) FreeLong();
  }

  TFrameName& operator=(const TFrameName& Other) { return *this = Other.view(); }
  TFrameName& operator=(TFrameName&& Other) noexcept {
    if (this != &Other) {
      if (IsLong()) FreeLong();
      std::memcpy(FUnits, Other.FUnits, sizeof FUnits);
      Other.SetShortSize(0);
    }
    return *this;
  }
  TFrameName& operator=(std::u16string_view Text);
  TFrameName& operator=(const String& Text) { return *this = std::u16string_view(Text); }
  TFrameName& operator=(const char16_t* Text) { return *this = std::u16string_view(Text); }

  const char16_t* data() const noexcept { return IsLong() ? LongUnits() : FUnits; }
  const char16_t* c_str() const noexcept { return data(); }  // zero-terminated
  size_type size() const noexcept {
    return IsLong() ? LongSize() : kInlineUnits - FUnits[kInlineUnits];
  }
  size_type length() const noexcept { return size(); }
  bool empty() const noexcept { return size() == 0; }
  char16_t operator[](size_type Index) const noexcept { return data()[Index]; }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + size(); }
  void clear() noexcept {
    if (IsLong()) FreeLong();
    SetShortSize(0);
  }

  std::u16string_view view() const noexcept { return {data(), size()}; }
  String str() const { return String(view()); }
  operator std::u16string_view() const noexcept { return view(); }
  operator String() const { return str(); }
  String substr(size_type Pos = 0, size_type Count = npos) const {
    return String(view().substr(Pos, Count));
  }
  size_type find(std::u16string_view Text, size_type Pos = 0) const noexcept {
    return view().find(Text, Pos);
  }
  size_type find(char16_t Unit, size_type Pos = 0) const noexcept { return view().find(Unit, Pos); }
  int compare(std::u16string_view Text) const noexcept { return view().compare(Text); }
  // Replaces the name by Count units that Write(char16_t* Units) puts in place, so that a
  // name decoded from elsewhere is allocated once, at its size. Should Write raise, the name
  // stays as it was.
  template <class Writer>
  void Overwrite(size_type Count, Writer&& Write) {
    TFrameName name;
    Write(name.MakeRoom(Count));
    *this = std::move(name);
  }
  // The name is kept inside the object (no heap block).
  bool IsShort() const noexcept { return !IsLong(); }

  friend bool operator==(const TFrameName& a, const TFrameName& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const TFrameName& a, std::u16string_view b) noexcept {
    return a.view() == b;
  }
  friend bool operator==(const TFrameName& a, const String& b) noexcept { return a.view() == b; }
  friend bool operator==(const TFrameName& a, const char16_t* b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const TFrameName& a, const TFrameName& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const TFrameName& a, std::u16string_view b) noexcept {
    return a.view() <=> b;
  }
  friend std::strong_ordering operator<=>(const TFrameName& a, const String& b) noexcept {
    return a.view() <=> std::u16string_view(b);
  }
  friend std::strong_ordering operator<=>(const TFrameName& a, const char16_t* b) noexcept {
    return a.view() <=> std::u16string_view(b);
  }
  friend String operator+(const TFrameName& a, std::u16string_view b) {
    String s(a.view());
    s += b;
    return s;
  }
  friend String operator+(std::u16string_view a, const TFrameName& b) {
    String s(a);
    s += b.view();
    return s;
  }
  friend String operator+(const TFrameName& a, const String& b) {
    return a + std::u16string_view(b);
  }
  friend String operator+(const String& a, const TFrameName& b) {
    return std::u16string_view(a) + b;
  }
  friend String operator+(const TFrameName& a, const char16_t* b) {
    return a + std::u16string_view(b);
  }
  friend String operator+(const char16_t* a, const TFrameName& b) {
    return std::u16string_view(a) + b;
  }

 private:
  // Short: the units, a zero after them, and in the last unit the room left (zero when
  // full, so that it ends the text). Long: a pointer to zero-terminated units on the heap
  // and their count in the first sixteen bytes; the last unit kLongTag.
  static constexpr char16_t kLongTag = 0xFFFF;

  bool IsLong() const noexcept { return FUnits[kInlineUnits] == kLongTag; }
  void SetShortSize(size_type Size) noexcept {
    FUnits[Size] = 0;
    FUnits[kInlineUnits] = static_cast<char16_t>(kInlineUnits - Size);
  }
  const char16_t* LongUnits() const noexcept {
    const char16_t* units;
    std::memcpy(&units, FUnits, sizeof units);
    return units;
  }
  size_type LongSize() const noexcept {
    uint64_t size;
    std::memcpy(&size, FUnits + 4, sizeof size);
    return static_cast<size_type>(size);
  }
  void Set(std::u16string_view Text);  // on a name that holds no heap block
  // On a name that holds no heap block: makes it Size units long (zero-terminated, the units
  // themselves unset) and returns them for writing.
  char16_t* MakeRoom(size_type Size);
  void FreeLong() noexcept;

  alignas(8) char16_t FUnits[kInlineUnits + 1];
};

static_assert(sizeof(TFrameName) == 24);

class TCofferFrame;

// The name field of a frame (TCofferFrame::ID): a TFrameName that tells its frame's list when
// it is replaced, so that the list's index by name follows renames. It exists only inside a
// frame and cannot be copied out as itself: keep a name apart as a TFrameName or a String.
// Change it through the field (assignment, clear, Overwrite); a change made through a
// TFrameName& bound to it goes unnoticed by lookups.
class COFFER_EXPORT TFrameID : public TFrameName {
 public:
  TFrameID(const TFrameID&) = delete;
  TFrameID& operator=(const TFrameID& Other) { return *this = Other.view(); }
  TFrameID& operator=(const TFrameName& Other) { return *this = Other.view(); }
  TFrameID& operator=(TFrameName&& Other) noexcept {
    TFrameName::operator=(std::move(Other));
    Renamed();
    return *this;
  }
  TFrameID& operator=(std::u16string_view Text) {
    TFrameName::operator=(Text);
    Renamed();
    return *this;
  }
  TFrameID& operator=(const String& Text) { return *this = std::u16string_view(Text); }
  TFrameID& operator=(const char16_t* Text) { return *this = std::u16string_view(Text); }
  void clear() noexcept {
    TFrameName::clear();
    Renamed();
  }
  template <class Writer>
  void Overwrite(size_type Count, Writer&& Write) {
    TFrameName::Overwrite(Count, std::forward<Writer>(Write));
    Renamed();
  }

 private:
  friend class TCofferFrame;
  TFrameID() noexcept = default;
  // Tells the list that holds the frame that its index by name is out of date.
  void Renamed() noexcept;
};

static_assert(sizeof(TFrameID) == sizeof(TFrameName));

}  // namespace coffer
