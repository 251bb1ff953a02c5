// SPDX-License-Identifier: MIT
// What the three automation classes share: reference counting, QueryInterface (with
// aggregation), IDispatch served from the embedded type information, ISupportErrorInfo,
// IProvideClassInfo, and the frame list each object stands for.
#pragma once

#include <windows.h>

#include <ocidl.h>
#include <oleauto.h>

#include <atomic>
#include <memory>
#include <vector>

#include "coffer/CofferContainer.h"
#include "conversions.h"
#include "module.h"
#include "server_iids.h"

namespace coffer::com {

// A container object's container, and the containers whose lists were shared into it with
// AssignFramesByReference, kept alive while it may refer to them. Every holder is known to
// the server, which lets go of holders that only keep each other alive (see ReleaseContainer).
struct TContainerHolder {
  TContainerHolder();
  ~TContainerHolder();
  TContainerHolder(const TContainerHolder &) = delete;
  TContainerHolder &operator=(const TContainerHolder &) = delete;

  // Declared first so it is freed last: the container may refer to those lists until then.
  // Changed only under the holders' lock (KeepOwnerAlive, ReleaseContainer).
  std::vector<std::shared_ptr<TContainerHolder>> KeepAlive;
  TCoffer Coffer;
  bool Owned = true;  // its container object still exists
};

// adopter shares a list of owner's container: owner lives at least as long as adopter.
void KeepOwnerAlive(const std::shared_ptr<TContainerHolder> &adopter,
                    const std::shared_ptr<TContainerHolder> &owner);
// The container object of holder goes. Holders that no container object reaches any more,
// through the lists they share, let go of each other: a cycle of shared lists would keep
// them, and the files they hold open, alive for ever.
void ReleaseContainer(std::shared_ptr<TContainerHolder> holder) noexcept;

// The list an object stands for, and how it knows whether that list still exists.
class TListCore {
 public:
  virtual ~TListCore() = default;

  // The list every ICofferFrames member works on; raises DisconnectedError when the object
  // refers to nothing or its frame is gone.
  TCofferFramesBase &List() const;
  // The frame of a frame object; raises DisconnectedError likewise.
  TCofferFrame &Frame() const;

  // The container the list lives in (hand-outs pass it on); null once it is gone.
  std::shared_ptr<TContainerHolder> Holder() const { return FOwned ? FOwned : FHolder.lock(); }
  // A container object's own container; null for every other object.
  const std::shared_ptr<TContainerHolder> &OwnContainer() const { return FOwned; }

  // What a hand-out makes the new object stand for, in the container of holder.
  void StandForFrame(TFrameHandle frame, std::weak_ptr<TContainerHolder> holder);
  void StandForQueryResult(ICofferFilter filter, std::weak_ptr<TContainerHolder> holder);

 protected:
  // Exactly one of these says what the object stands for (none: made by a factory).
  std::shared_ptr<TContainerHolder> FOwned;  // a container object's own container

 private:
  TFrameHandle FFrame;  // a frame object's frame
  bool FIsFrame = false;
  ICofferFilter FFilter;  // a query result's list
  // The container the list lives in, not kept alive.
  std::weak_ptr<TContainerHolder> FHolder;
};

// What IID_ICofferServerObject answers: the object's list core, valid while the caller
// holds the interface.
struct ICofferServerObject : IUnknown {
  virtual TListCore *STDMETHODCALLTYPE Core() = 0;
};

// The TListCore of one of this server's objects behind an interface; nullptr otherwise.
TListCore *ServerObjectOf(IUnknown *unknown);

// A new frame object for frame (owned by its list) in the container of holder, as VT_DISPATCH.
void HandOutFrame(TCofferFrame &frame, const std::weak_ptr<TContainerHolder> &holder, VARIANT *out);
// A new list object over a query result, as VT_DISPATCH.
void HandOutList(ICofferFilter filter, const std::weak_ptr<TContainerHolder> &holder, VARIANT *out);

template <class Itf>
struct TInterfaceTraits;
template <>
struct TInterfaceTraits<ICofferFrames> {
  static REFIID Iid() { return __uuidof(ICofferFrames); }
  static REFCLSID Clsid() { return __uuidof(CofferFrames); }
};
template <>
struct TInterfaceTraits<ICoffer> {
  static REFIID Iid() { return __uuidof(ICoffer); }
  static REFCLSID Clsid() { return __uuidof(CofferCOM); }
};
template <>
struct TInterfaceTraits<ICofferFrame> {
  static REFIID Iid() { return __uuidof(ICofferFrame); }
  static REFCLSID Clsid() { return __uuidof(CofferFrame); }
};

template <class Itf>
class TDispatchObject : public Itf,
                        public ISupportErrorInfo,
                        public IProvideClassInfo,
                        public ICofferServerObject,
                        public TListCore {
 public:
  explicit TDispatchObject(IUnknown *outer) : FInner(this), FOuter(outer ? outer : &FInner) {
    LockModule();
  }
  ~TDispatchObject() override { UnlockModule(); }
  TDispatchObject(const TDispatchObject &) = delete;
  TDispatchObject &operator=(const TDispatchObject &) = delete;

  // The object's own (non-delegating) unknown: what a factory hands to an aggregate.
  IUnknown *Inner() { return &FInner; }

  // ---- IUnknown: the controlling unknown's ------------------------------------------------
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override {
    return FOuter->QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return FOuter->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return FOuter->Release(); }

  // ---- IDispatch -----------------------------------------------------------------------------
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo **info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return GetTypeInfoOf(TInterfaceTraits<Itf>::Iid(), info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR *names, UINT count, LCID,
                                          DISPID *ids) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo *info = nullptr;
    HRESULT hr = GetTypeInfoOf(TInterfaceTraits<Itf>::Iid(), &info);
    if (FAILED(hr)) return hr;
    hr = info->GetIDsOfNames(names, count, ids);
    info->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS *params,
                                   VARIANT *result, EXCEPINFO *exception, UINT *argError) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    // A put by reference is a put: no member takes its value by reference.
    if (flags & DISPATCH_PROPERTYPUTREF)
      flags = (flags & ~DISPATCH_PROPERTYPUTREF) | DISPATCH_PROPERTYPUT;
    ITypeInfo *info = nullptr;
    HRESULT hr = GetTypeInfoOf(TInterfaceTraits<Itf>::Iid(), &info);
    if (FAILED(hr)) return hr;
    FLastResult = S_OK;
    hr = InvokeForScripts(info, static_cast<Itf *>(this), id, flags, params, result, exception,
                          argError, FLastResult);
    info->Release();
    return hr;
  }

  // ---- ISupportErrorInfo, IProvideClassInfo ------------------------------------------------
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return IsEqualIID(riid, TInterfaceTraits<Itf>::Iid()) ||
                   IsEqualIID(riid, __uuidof(ICofferFrames))
               ? S_OK
               : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo **info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    return GetTypeInfoOf(TInterfaceTraits<Itf>::Clsid(), info);
  }

  TListCore *STDMETHODCALLTYPE Core() override { return this; }

  // ---- ICofferFrames -------------------------------------------------------------------------
  HRESULT STDMETHODCALLTYPE get_Count(INT64 *Value) override;
  HRESULT STDMETHODCALLTYPE GetFrameByIndex(INT64 Index, VARIANT *Frame) override;
  HRESULT STDMETHODCALLTYPE GetStringByIndex(INT64 Index, VARIANT *Value) override;
  HRESULT STDMETHODCALLTYPE GetStringByName(VARIANT Name, VARIANT *Value) override;
  HRESULT STDMETHODCALLTYPE GetFrameByName(VARIANT Name, VARIANT *Frame) override;
  HRESULT STDMETHODCALLTYPE DeleteAllFrames() override;
  HRESULT STDMETHODCALLTYPE AddFrame(VARIANT FrameID, VARIANT *NewFrame) override;
  HRESULT STDMETHODCALLTYPE DeleteFrameByName(VARIANT FrameID) override;
  HRESULT STDMETHODCALLTYPE DeleteFrameByIndex(INT64 Index) override;
  HRESULT STDMETHODCALLTYPE CompressAllFrames() override;
  HRESULT STDMETHODCALLTYPE DeCompressAllframes() override;
  HRESULT STDMETHODCALLTYPE get_GroupingContext(LONG *Value) override;
  HRESULT STDMETHODCALLTYPE put_GroupingContext(LONG Value) override;
  HRESULT STDMETHODCALLTYPE SetStringByName(VARIANT Name, VARIANT Value) override;
  HRESULT STDMETHODCALLTYPE SetStringByIndex(UINT64 Index, VARIANT Value) override;
  HRESULT STDMETHODCALLTYPE SetStringUTF8ByName(VARIANT Name, VARIANT Value) override;
  HRESULT STDMETHODCALLTYPE SetStringUTF8ByIndex(LONG Index, VARIANT Value) override;
  HRESULT STDMETHODCALLTYPE SetStringANSIByName(VARIANT Name, VARIANT Value) override;
  HRESULT STDMETHODCALLTYPE SetStringANSIByIndex(UINT64 Index, VARIANT Value) override;
  HRESULT STDMETHODCALLTYPE GetIntegerByName(VARIANT Name, INT64 *Value) override;
  HRESULT STDMETHODCALLTYPE GetIntegerByIndex(UINT64 Index, INT64 *Value) override;
  HRESULT STDMETHODCALLTYPE SetInteger8ByName(VARIANT Name, unsigned char Value) override;
  HRESULT STDMETHODCALLTYPE SetInteger8ByIndex(UINT64 Index, unsigned char Value) override;
  HRESULT STDMETHODCALLTYPE SetInteger16ByName(VARIANT Name, unsigned short Value) override;
  HRESULT STDMETHODCALLTYPE SetInteger16ByIndex(UINT64 Index, unsigned short Value) override;
  HRESULT STDMETHODCALLTYPE SetInteger32ByName(VARIANT Name, int Value) override;
  HRESULT STDMETHODCALLTYPE SetInteger32ByIndex(UINT64 Index, int Value) override;
  HRESULT STDMETHODCALLTYPE SetInteger64ByName(VARIANT Name, INT64 Value) override;
  HRESULT STDMETHODCALLTYPE SetInteger64ByIndex(UINT64 Index, INT64 Value) override;
  HRESULT STDMETHODCALLTYPE GetFloatByName(VARIANT Name, double *Value) override;
  HRESULT STDMETHODCALLTYPE GetFloatByIndex(UINT64 Index, double *Value) override;
  HRESULT STDMETHODCALLTYPE SetFloat32ByName(VARIANT Name, float Value) override;
  HRESULT STDMETHODCALLTYPE SetFloat32ByIndex(UINT64 Index, float Value) override;
  HRESULT STDMETHODCALLTYPE GetFloat32ByName(VARIANT Name, float *Value) override;
  HRESULT STDMETHODCALLTYPE GetFloat32ByIndex(UINT64 Index, float *Value) override;
  HRESULT STDMETHODCALLTYPE SetFloat64ByName(VARIANT Name, double Value) override;
  HRESULT STDMETHODCALLTYPE SetFloat64ByIndex(UINT64 Index, double Value) override;
  HRESULT STDMETHODCALLTYPE GetFloat64ByName(VARIANT Name, double *Value) override;
  HRESULT STDMETHODCALLTYPE GetFloat64ByIndex(UINT64 Index, double *Value) override;
  HRESULT STDMETHODCALLTYPE GetDateTimeByName(VARIANT Name, VARIANT *Value) override;
  HRESULT STDMETHODCALLTYPE GetDateTimeByIndex(UINT64 Index, VARIANT *Value) override;
  HRESULT STDMETHODCALLTYPE SetDateTimeByName(VARIANT Name, VARIANT Value) override;
  HRESULT STDMETHODCALLTYPE SetDateTimeByIndex(UINT64 Index, VARIANT Value) override;
  HRESULT STDMETHODCALLTYPE GetGEOBByName(VARIANT Name, VARIANT FileName, VARIANT *MIMEType,
                                          VARIANT *FileNameDescription,
                                          VARIANT *ContentDescription) override;
  HRESULT STDMETHODCALLTYPE GetGEOBByIndex(UINT64 Index, VARIANT FileName, VARIANT *MIMEType,
                                           VARIANT *FileNameDescription,
                                           VARIANT *ContentDescription) override;
  HRESULT STDMETHODCALLTYPE SetGEOBByName(VARIANT Name, VARIANT FileName, VARIANT MIMEType,
                                          VARIANT FileNameDescription,
                                          VARIANT ContentDescription) override;
  HRESULT STDMETHODCALLTYPE SetGEOBByIndex(UINT64 Index, VARIANT FileName, VARIANT MIMEType,
                                           VARIANT FileNameDescription,
                                           VARIANT ContentDescription) override;
  HRESULT STDMETHODCALLTYPE GetURLByName(VARIANT Name, VARIANT *Value) override;
  HRESULT STDMETHODCALLTYPE GetURLByIndex(UINT64 Index, VARIANT *Value) override;
  HRESULT STDMETHODCALLTYPE SetURLByName(VARIANT Name, VARIANT Value) override;
  HRESULT STDMETHODCALLTYPE SetURLByIndex(UINT64 Index, VARIANT Value) override;
  HRESULT STDMETHODCALLTYPE GetUserDefinedURLByName(VARIANT Name, VARIANT *URL,
                                                    VARIANT *Description) override;
  HRESULT STDMETHODCALLTYPE GetUserDefinedURLByIndex(UINT64 Index, VARIANT *URL,
                                                     VARIANT *Description) override;
  HRESULT STDMETHODCALLTYPE SetUserDefinedURLByName(VARIANT Name, VARIANT URL,
                                                    VARIANT Description) override;
  HRESULT STDMETHODCALLTYPE SetUserDefinedURLByIndex(UINT64 Index, VARIANT URL,
                                                     VARIANT Description) override;
  HRESULT STDMETHODCALLTYPE SetUserDefinedURLUTF8ByName(VARIANT Name, VARIANT URL,
                                                        VARIANT Description) override;
  HRESULT STDMETHODCALLTYPE SetUserDefinedURLUTF8ByIndex(UINT64 Index, VARIANT URL,
                                                         VARIANT Description) override;
  HRESULT STDMETHODCALLTYPE GetTextInformationByName(VARIANT Name, VARIANT *Text,
                                                     VARIANT *Description) override;
  HRESULT STDMETHODCALLTYPE GetTextInformationByIndex(UINT64 Index, VARIANT *Text,
                                                      VARIANT *Description) override;
  HRESULT STDMETHODCALLTYPE SetTextInformationByName(VARIANT Name, VARIANT Text,
                                                     VARIANT Description) override;
  HRESULT STDMETHODCALLTYPE SetTextInformationByIndex(UINT64 Index, VARIANT Text,
                                                      VARIANT Description) override;
  HRESULT STDMETHODCALLTYPE SetTextInformationUTF8ByName(VARIANT Name, VARIANT Text,
                                                         VARIANT Description) override;
  HRESULT STDMETHODCALLTYPE SetTextInformationUTF8ByIndex(UINT64 Index, VARIANT Text,
                                                          VARIANT Description) override;
  HRESULT STDMETHODCALLTYPE GetBytesByName(VARIANT Name, LPSTR *Data, UINT64 *DataSize) override;
  HRESULT STDMETHODCALLTYPE GetBytesByIndex(UINT64 Index, LPSTR *Data, UINT64 *DataSize) override;
  HRESULT STDMETHODCALLTYPE SetBytesByName(VARIANT Name, LPSTR Data, UINT64 DataSize) override;
  HRESULT STDMETHODCALLTYPE SetBytesByIndex(UINT64 Index, LPSTR Data, UINT64 DataSize) override;
  HRESULT STDMETHODCALLTYPE GetTextInformationLanByName(VARIANT Name, VARIANT *Description,
                                                        VARIANT *Text,
                                                        VARIANT *LanguageID) override;
  HRESULT STDMETHODCALLTYPE GetTextInformationLanByIndex(UINT64 Index, VARIANT *Description,
                                                         VARIANT *Text,
                                                         VARIANT *LanguageID) override;
  HRESULT STDMETHODCALLTYPE SetTextInformationLanByName(VARIANT Name, VARIANT Description,
                                                        VARIANT Text, VARIANT LanguageID) override;
  HRESULT STDMETHODCALLTYPE SetTextInformationLanByIndex(UINT64 Index, VARIANT Description,
                                                         VARIANT Text, VARIANT LanguageID) override;
  HRESULT STDMETHODCALLTYPE SetTextInformationLanUTF8ByName(VARIANT Name, VARIANT Description,
                                                            VARIANT Text,
                                                            VARIANT LanguageID) override;
  HRESULT STDMETHODCALLTYPE SetTextInformationLanUTF8ByIndex(UINT64 Index, VARIANT Description,
                                                             VARIANT Text,
                                                             VARIANT LanguageID) override;
  HRESULT STDMETHODCALLTYPE SetWriteCRC32ForFrames(VARIANT_BOOL Write) override;
  HRESULT STDMETHODCALLTYPE FrameTypeCount(VARIANT Name, UINT64 *Count) override;
  HRESULT STDMETHODCALLTYPE FrameExistsOrAdd(VARIANT Name, VARIANT *Frame) override;
  HRESULT STDMETHODCALLTYPE AddFrameVirtual(VARIANT FrameID, VARIANT Stream,
                                            VARIANT *NewFrame) override;
  HRESULT STDMETHODCALLTYPE GetStreamByName(VARIANT Name, VARIANT *Stream) override;
  HRESULT STDMETHODCALLTYPE GetStreamByIndex(UINT64 Index, VARIANT *Stream) override;
  HRESULT STDMETHODCALLTYPE EncryptAllFrames() override;
  HRESULT STDMETHODCALLTYPE DecryptAllFrames() override;
  HRESULT STDMETHODCALLTYPE FilterByString(VARIANT ItemFrameName, VARIANT FrameName, VARIANT Value,
                                           VARIANT *ResultList) override;
  HRESULT STDMETHODCALLTYPE FilterByInteger(VARIANT ItemFrameName, VARIANT FrameName, INT64 Value,
                                            VARIANT *ResultList) override;
  HRESULT STDMETHODCALLTYPE FilterByFloat(VARIANT ItemFrameName, VARIANT FrameName, double Value,
                                          VARIANT *ResultList) override;
  HRESULT STDMETHODCALLTYPE FilterByDate(VARIANT ItemFrameName, VARIANT FrameName, DATE Value,
                                         VARIANT *ResultList) override;
  HRESULT STDMETHODCALLTYPE FilterByStringContains(VARIANT ItemFrameName, VARIANT FrameName,
                                                   VARIANT Value, VARIANT *ResultList) override;
  HRESULT STDMETHODCALLTYPE FilterByIntegerRange(VARIANT ItemFrameName, VARIANT FrameName,
                                                 INT64 MinValue, INT64 MaxValue,
                                                 VARIANT *ResultList) override;
  HRESULT STDMETHODCALLTYPE FilterByFloatRange(VARIANT ItemFrameName, VARIANT FrameName,
                                               double MinValue, double MaxValue,
                                               VARIANT *ResultList) override;
  HRESULT STDMETHODCALLTYPE FilterByDateRange(VARIANT ItemFrameName, VARIANT FrameName,
                                              DATE MinValue, DATE MaxValue,
                                              VARIANT *ResultList) override;
  HRESULT STDMETHODCALLTYPE SortByString(VARIANT FrameName, VARIANT_BOOL Ascending,
                                         VARIANT *ResultList) override;
  HRESULT STDMETHODCALLTYPE SortByInteger(VARIANT FrameName, VARIANT_BOOL Ascending,
                                          VARIANT *ResultList) override;
  HRESULT STDMETHODCALLTYPE SortByFloat(VARIANT FrameName, VARIANT_BOOL Ascending,
                                        VARIANT *ResultList) override;
  HRESULT STDMETHODCALLTYPE SortByDate(VARIANT FrameName, VARIANT_BOOL Ascending,
                                       VARIANT *ResultList) override;
  HRESULT STDMETHODCALLTYPE FindFrame(VARIANT Name, VARIANT *OutFrame) override;
  HRESULT STDMETHODCALLTYPE AssignFramesByReference(VARIANT Frames) override;
  HRESULT STDMETHODCALLTYPE SortFramesByString(VARIANT FrameName, VARIANT_BOOL Ascending) override;
  HRESULT STDMETHODCALLTYPE SortFramesByInteger(VARIANT FrameName, VARIANT_BOOL Ascending) override;
  HRESULT STDMETHODCALLTYPE SortFramesByFloat(VARIANT FrameName, VARIANT_BOOL Ascending) override;
  HRESULT STDMETHODCALLTYPE SortFramesByDate(VARIANT FrameName, VARIANT_BOOL Ascending) override;
  HRESULT STDMETHODCALLTYPE AssignFrames(VARIANT Frames) override;
  HRESULT STDMETHODCALLTYPE AddFrameFromFile(VARIANT Name, VARIANT FileName) override;

 protected:
  template <class Body>
  HRESULT Member(Body &&body) noexcept {
    return FLastResult = Guarded(TInterfaceTraits<Itf>::Iid(), std::forward<Body>(body));
  }
  template <class Body>
  HRESULT ListMember(Body &&body) noexcept {
    return FLastResult = Guarded(__uuidof(ICofferFrames), std::forward<Body>(body));
  }

 private:
  // The non-delegating unknown: identity, the reference count and the interface table.
  struct TInner final : IUnknown {
    explicit TInner(TDispatchObject *self) : Self(self) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override {
      return Self->InnerQueryInterface(riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++Self->FRefCount; }
    ULONG STDMETHODCALLTYPE Release() override {
      ULONG count = --Self->FRefCount;
      if (count == 0) delete Self;
      return count;
    }
    TDispatchObject *Self;
  };

  HRESULT InnerQueryInterface(REFIID riid, void **object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    IUnknown *answer = nullptr;
    if (IsEqualIID(riid, IID_IUnknown))
      answer = &FInner;
    else if (IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, __uuidof(ICofferFrames)) ||
             IsEqualIID(riid, TInterfaceTraits<Itf>::Iid()))
      answer = static_cast<Itf *>(this);
    else if (IsEqualIID(riid, IID_ISupportErrorInfo))
      answer = static_cast<ISupportErrorInfo *>(this);
    else if (IsEqualIID(riid, IID_IProvideClassInfo))
      answer = static_cast<IProvideClassInfo *>(this);
    else if (IsEqualIID(riid, IID_ICofferServerObject))
      answer = static_cast<ICofferServerObject *>(this);
    if (!answer) return E_NOINTERFACE;
    answer->AddRef();
    *object = answer;
    return S_OK;
  }

  std::atomic<ULONG> FRefCount{0};
  HRESULT FLastResult = S_OK;  // what the member running under Invoke returned
  TInner FInner;
  IUnknown *FOuter;
};

// Makes an object as a factory does: aggregation only when riid is IUnknown; the caller's
// reference is the only one.
template <class T>
HRESULT CreateServerObject(IUnknown *outer, REFIID riid, void **object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  T *created = nullptr;
  try {
    created = new T(outer);
  } catch (...) {
    return ReportCurrentException(IID_IUnknown);
  }
  IUnknown *inner = created->Inner();
  inner->AddRef();  // held while answering, so a failed answer frees the object
  HRESULT hr = inner->QueryInterface(riid, object);
  inner->Release();
  return hr;
}

}  // namespace coffer::com
