// SPDX-License-Identifier: MIT
// coffer._coffer: the library for Python. The Python package (python/coffer) adds the
// records, the error classes and the file-like payload reader around it.
//
// Threads: every call that reaches the library releases the GIL and takes the container's
// own lock, in that order and never the other way round, so that threads working on
// different containers overlap and threads sharing one never meet inside the library.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <coffer/Coffer.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace py = pybind11;
using namespace coffer;

namespace {

// Binds a container of named, typed frames to Python as Container, Frame and _PayloadReader
// objects that hold one shared State: the library's container, its mutex, the current key and a
// count of exported buffers. A call takes its Python arguments apart with the GIL held, does the
// library's work inside Locked, and builds its Python results after Locked returns. Frames are
// kept as handles and looked up again before use, so that a deleted frame or a closed container
// raises instead of being touched. Failures travel as plain C++ exceptions and become Python
// errors at the boundary, in the translator or in GetBuffer.
constexpr int64_t kWhole = std::numeric_limits<int64_t>::max();

// ---- Errors ------------------------------------------------------------------------------

// A failure raised as one of the package's error classes (coffer/_errors.py), made once the
// GIL is held again.
struct PyCofferError {
  // Must name a class in coffer._errors, since the translator and GetBuffer look it up there as an
  // attribute. A bare pointer is enough because the callers pass string literals, which outlive
  // the throw.
  const char* cls;  // "Error", "DamagedError", "WrongKeyError", "NotFoundError", ...
  std::string message;
  int code = -1;  // the library's result code where there is one
};

// Throws without touching Python, so it may be called inside Locked, where the GIL is released;
// the Python exception is made only after the throw has unwound to the translator or GetBuffer.
// Being noreturn, it lets Open, Resolve and Find dereference right after their checks.
[[noreturn]] void Fail(const char* cls, std::string message, int code = -1) {
  throw PyCofferError{cls, std::move(message), code};
}

std::string ResultText(int code) { return ToUtf8(ResultCodeToText(code)); }

// The result codes that say the bytes themselves are wrong, not the file's access.
bool IsDamageCode(int code) {
  // Load raises DamagedError for these and the plain Error for any other code, so a code new to
  // the library counts as an access failure until it is listed here.
  return code == cfrCorruptFile || code == cfrUnsupportedVersion || code == cfrUnsupportedFormat ||
         code == cfrCRCMismatch || code == cfrNotCoffer || code == cfrWrongSubFormat;
}

// ---- Containers and frames -----------------------------------------------------------------

// What a Container and every Frame made from it share; outlives a closed container so that
// its frames can say so.
struct State {
  // Null once close() or a refused damaged load has reset it. Open turns that into ClosedError,
  // and a later _load puts a new container here.
  std::unique_ptr<TCoffer> box;
  // Not recursive: code that runs inside Locked must use the helpers that take a State& and never
  // call Locked again on the same state.
  std::mutex mutex;
  // Counted for the whole container, not for each frame: one live memoryview holds back changes to
  // every frame. GetBuffer raises it and ReleaseBuffer lowers it, both under the mutex, and a view
  // of an empty payload counts too.
  int exports = 0;  // buffers handed out over payloads in memory
  // The key encrypted values are read and rewritten with: each frame names its class, so
  // one key reads frames of any class, as in the tool.
  std::unique_ptr<TCofferKeyRing> keys = std::make_unique<TCofferKeyRing>();
};
using StatePtr = std::shared_ptr<State>;

// Runs fn with the GIL released and the container locked; fn must not touch Python objects.
template <class F>
auto Locked(State& state, F&& fn) {
  // Declared before the lock so that it is destroyed after it: on the way out, by return or by
  // exception, the mutex is released first and only then is the GIL taken again. Otherwise a
  // thread could wait for the GIL while holding the mutex that the GIL's holder wants, and both
  // would hang.
  py::gil_scoped_release nogil;
  std::lock_guard<std::mutex> lock(state.mutex);
  // Plain auto drops references, so the result leaves by value. It must hold no Python object,
  // because it is built while the GIL is still released.
  return fn();
}

// Expects the caller to be inside Locked. The reference is good only until the lock is released,
// since close() on another thread may free the container after that.
TCoffer& Open(State& state) {
  if (!state.box) Fail("ClosedError", "the container is closed");
  return *state.box;
}

// A change would move payloads that a buffer still shows.
void RequireNoExports(State& state) {
  // Has to run before the first change and under the same lock as the change, or another thread
  // could take a view between the two. The exception thrown is a C++ object with only text in it,
  // so it can be raised while the GIL is released.
  if (state.exports > 0) {
    throw py::buffer_error("a memoryview of a payload of this container is still in use");
  }
}

String Text(const std::string& utf8) { return FromUtf8(utf8); }

// Turns a stored handle back into the live frame, with the lock held. Open comes first so that a
// closed container is reported as ClosedError, and only a frame missing from an open one as
// FrameGoneError. The reference must not be kept past the lock.
TCofferFrame& Resolve(State& state, const TFrameHandle& handle) {
  Open(state);
  TCofferFrame* frame = handle.Frame();
  if (!frame) Fail("FrameGoneError", "the frame no longer exists (deleted or reloaded)");
  return *frame;
}

// The path is taken relative to the list given: from the top level when that is the container,
// from the sub-frames when it is a frame. It needs the lock, like Resolve.
TCofferFrame& Find(TCofferFramesBase& list, const std::string& path) {
  TCofferFrame* frame = list.FindFrame(Text(path));
  if (!frame) Fail("NotFoundError", "no frame " + path, -1);
  return *frame;
}

// Holds a share in the State and a handle, not a pointer to the frame, so copies are cheap and
// name the same frame. Because it keeps the State alive, a Frame stays readable after its
// Container object was collected, until the container is closed.
struct FrameObj {
  StatePtr state;
  TFrameHandle handle;
};

// Starts with a State whose box is null, which counts as closed until the Python constructor or
// Load puts a container in. Copies share the State.
struct ContainerObj {
  StatePtr state = std::make_shared<State>();
};

// Null entries are passed over, so the result may be shorter than the input. The handles are taken
// under the lock; callers return the vector out of Locked, and pybind11 makes the Python list from
// it afterwards, with the GIL held.
std::vector<FrameObj> FramesOf(const StatePtr& state, const std::vector<TCofferFrame*>& frames) {
  std::vector<FrameObj> out;
  out.reserve(frames.size());
  for (TCofferFrame* frame : frames) {
    if (frame) out.push_back({state, frame->Handle()});
  }
  return out;
}

// ---- Crypting ---------------------------------------------------------------------------

std::string MethodNames() {
  std::string names;
  for (const TCofferCryptClassInfo& info : CryptClasses())
    names += (names.empty() ? "" : ", ") + info.Name;
  return names;
}

// A text key that the method's class cannot keep whole would open frames under other texts
// too: refused unless the caller takes that (lossy_key=True), as old containers may need.
void RequireKeptKey(const TCofferKeyRing& keys, const TGUID& method, bool lossyKey) {
  // The callers run this before they change a frame or store the key. Two keys that differ only in
  // characters outside the code page would come out the same, which is what the refusal prevents.
  // decrypt calls it inside the lock, so it must go on using no Python objects.
  if (lossyKey || keys.KeyKeptBy(method)) return;
  const std::optional<TCofferCryptClassInfo> info = FindCryptClass(method);
  throw py::value_error((info ? info->DisplayName : std::string("this method")) +
                        " takes its key in the ANSI code page, which lacks some characters "
                        "of this key (they would all count as '?'): give the key as bytes, "
                        "or pass lossy_key=True");
}

// The named class, checked before anything changes.
TCofferCryptClassInfo MethodInfo(const std::string& method) {
  // The error lists the known names, so a mistyped method is answered with the ones that exist.
  // decrypt calls this for the check alone and drops the result.
  const std::optional<TCofferCryptClassInfo> info = FindCryptClass(method);
  if (!info) {
    throw py::value_error("unknown crypting method '" + method + "' (" + MethodNames() + ")");
  }
  return *info;
}

void CheckCrypt(int result, TCofferFrame& frame) {
  // kCryptFinalFailed is the one result shown as WrongKeyError; the others become Error. The
  // result goes along as the exception's code. The callbacks of EncryptFrames and DecryptFrames
  // end up here, so no Python may be used.
  if (result == kCryptOK) return;
  Fail(result == kCryptFinalFailed ? "WrongKeyError" : "Error",
       ToUtf8(FramePath(frame)) + ": " + CryptResultToText(result), result);
}

// The object of the frame's own crypting class with the key given, made on first use.
TCofferCryptBase& CryptFor(State& state, const TCofferFrame& frame) {
  // An empty ring means that no key was set, hence WrongKeyError; with a key present, the ring's
  // own account of the problem is raised as Error. The object belongs to the ring and is good
  // until set_key or encrypt replaces state.keys, which they do only under the lock held here.
  std::string problem;
  TCofferCryptBase* crypt = state.keys->CryptToRead(frame, "", problem);
  if (!crypt) {
    Fail(state.keys->Empty() ? "WrongKeyError" : "Error",
         ToUtf8(FramePath(frame)) + ": " + problem);
  }
  return *crypt;
}

// A stand-alone frame holding Frame's value decrypted and inflated (within the container's
// inflation limit); the frame itself stays as it is.
std::unique_ptr<TCofferFrame> Unseal(State& state, TCofferFrame& frame) {
  // Takes the seals off from the outside in: a frame is compressed before it is encrypted, so the
  // payload is decrypted first and inflated second.
  TCoffer& box = Open(state);
  auto plain = std::make_unique<TCofferFrame>();
  // ReadWhole takes the value's type from the frame returned here, so the type has to be carried
  // over along with the bytes.
  plain->FrameType = frame.FrameType;
  auto bytes = std::make_unique<TMemoryStream>();
  if (frame.Encrypted) {
    // The output goes to a stream of its own, so a failure leaves the frame as it was: CheckCrypt
    // throws, and the partly filled stream is freed with bytes.
    CheckCrypt(frame.DecryptToStream(&CryptFor(state, frame), bytes.get()), frame);
  } else {
    // No reader is taken as an empty payload, and bytes simply stays empty.
    const std::unique_ptr<TStream> stored = frame.Stream.OpenReader();
    if (stored) bytes->LoadFromStream(*stored);
  }
  plain->Stream = std::move(bytes);
  if (frame.Compressed) {
    // The bytes moved into plain are still deflated, so the flag has to say so before DeCompress
    // is called on them.
    plain->Compressed = true;
    // A copy of the limit for this one payload, so that what one read uses up is not missing for
    // the next.
    int64_t budget = box.MaxInflateSize;
    bool ok = false;
    try {
      // It can fail in two ways: an exception is reported as the limit being passed, a false
      // result as damaged data. Both reach Python as DamagedError.
      ok = plain->DeCompress(budget);
    } catch (const Exception&) {
      Fail("DamagedError", ToUtf8(FramePath(frame)) + ": inflates past the limit of " +
                               std::to_string(box.MaxInflateSize) + " bytes (max_inflate_size)");
    }
    if (!ok) Fail("DamagedError", ToUtf8(FramePath(frame)) + ": damaged compressed payload");
  }
  return plain;
}

// ---- Values -------------------------------------------------------------------------------

// A value read under the lock, turned into Python objects after it.
struct ReadValue {
  TFrameValue value;
  uint8_t type = cfftUnknown;
  std::string data;  // bytes, or an embedded file's object
};

// Runs with the lock held and touches no Python. A sealed frame is read through the copy that
// Unseal makes, which lives until this function returns; a frame without seals is read in place,
// with no second frame made.
ReadValue ReadWhole(State& state, TCofferFrame& frame) {
  std::unique_ptr<TCofferFrame> plain;
  TCofferFrame* source = &frame;
  if (frame.Compressed || frame.Encrypted) {
    plain = Unseal(state, frame);
    source = plain.get();
  }
  ReadValue out;
  out.type = source->FrameType;
  // kWhole asks for the value at full length, so that the Head fields that ToPython reads hold all
  // of it and not just its beginning.
  out.value = ReadFrameValue(*source, kWhole);
  // The bytes move to data, where ToPython looks for them, and the TFrameBytes is then reset so
  // that a large payload is not carried twice.
  if (auto* bytes = std::get_if<TFrameBytes>(&out.value)) {
    const auto head = bytes->Head();
    out.data.assign(reinterpret_cast<const char*>(head.data()), head.size());
    *bytes = TFrameBytes{};
  } else if (std::holds_alternative<TEmbeddedFile>(out.value)) {
    // These three are filled only because GetGEOB asks for them. ToPython takes the texts from the
    // TEmbeddedFile in value; what is wanted here is the object.
    String mime, name, description;
    const TBytes object = source->GetGEOB(mime, name, description);
    out.data.assign(object.begin(), object.end());
  }
  return out;
}

// Imports by name on each call; after the first time that is a lookup in sys.modules. It needs the
// GIL, so it may be used only outside Locked.
py::object Module(const char* name) { return py::module_::import(name); }

py::object Utc() { return Module("datetime").attr("timezone").attr("utc"); }

// Milliseconds become the microseconds that datetime counts: 250 gives 250000. Without tz the
// result is naive, which Natural stores again as a date-time; with Utc() it is aware, which
// Natural stores as a file time. Each kind thus survives being read and set again.
py::object FromCalendar(const TCalendarDateTime& c, py::object tz = py::none()) {
  return Module("datetime")
      .attr("datetime")(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, c.Millisecond * 1000,
                        tz);
}

// Picks the Python form by the variant's alternative, with the GIL held and the lock already
// released. The generic last case takes whatever the others leave, meant for the integer kinds, so
// a new alternative of another sort needs a case of its own.
py::object ToPython(const ReadValue& read) {
  py::object records = Module("coffer._records");
  return std::visit(
      TValueCases{
          [](const std::monostate&) -> py::object { return py::none(); },
          [](const TFrameText& text) -> py::object {
            // A lone part becomes a plain str and its name is dropped. Any other count, zero
            // included, goes to text_record as two tuples of equal length, where names[i] belongs
            // to values[i].
            if (text.Parts.size() == 1) return py::str(ToUtf8(text.Parts[0].Value.Head));
            py::tuple names(text.Parts.size());
            py::tuple values(text.Parts.size());
            for (size_t i = 0; i < text.Parts.size(); ++i) {
              names[i] = py::str(text.Parts[i].Name);
              values[i] = py::str(ToUtf8(text.Parts[i].Value.Head));
            }
            return Module("coffer._records").attr("text_record")(names, values);
          },
          [](const TCalendarDateTime& c) -> py::object { return FromCalendar(c); },
          [](const TFileTimeValue& t) -> py::object {
            // The way through a calendar keeps whole milliseconds only: a file time ending in
            // .1234567 seconds comes back with 123000 microseconds.
            return FromCalendar(CalendarFromFileTime(t), Utc());
          },
          [](const TGUID& g) -> py::object {
            // bytes_le is the GUID layout whose first three fields are little-endian. Natural
            // reads the same attribute, so a UUID comes back unchanged.
            const auto b = g.ToBytes();
            return Module("uuid").attr("UUID")(
                py::arg("bytes_le") = py::bytes(reinterpret_cast<const char*>(b.data()), b.size()));
          },
          [&](const TFrameBytes&) -> py::object { return py::bytes(read.data); },
          [&](const TEmbeddedFile& f) -> py::object {
            // Passed by position: name, MIME type, data, description. The order has to match the
            // Python record's constructor.
            return records.attr("EmbeddedFile")(ToUtf8(f.FileName.Head), ToUtf8(f.MIMEType.Head),
                                                py::bytes(read.data), ToUtf8(f.Description.Head));
          },
          [](const TSealedValue&) -> py::object { return py::none(); },  // unsealed before
          [](float v) -> py::object { return py::float_(v); },
          [](double v) -> py::object { return py::float_(v); },
          [](const auto& v) -> py::object { return py::int_(v); },
      },
      read.value);
}

// A Python value in the library's terms, taken apart with the GIL held.
struct WriteValue {
  // Tells Store which of the fields below are filled; the rest keep their defaults and mean
  // nothing.
  enum Kind {
    kText,
    kInt64,
    kUInt64,
    kFloat64,
    kDateTime,
    kFileTime,
    kGUID,
    kBytes,
    kTextInfo,
    kLangText,
    kUserURL,
    kUFID,
    kFile
  } kind;
  // Their meaning depends on kind. For kTextInfo, kLangText and kUserURL, text is the description
  // and text2 the text or link; for kUFID they are the owner and the identifier; for kFile, text
  // is the name, text2 the MIME type and text3 the description.
  String text, text2, text3;
  int64_t integer = 0;
  uint64_t unsignedInteger = 0;
  double real = 0;
  TCalendarDateTime calendar;
  uint64_t ticks = 0;
  TGUID guid;
  TLanguageID language{};
  std::string bytes;
};

// Reads the fields as they stand and ignores tzinfo, so an aware datetime keeps its local clock
// time. Natural sends only naive ones here and leaves the aware ones to TicksOf.
TCalendarDateTime CalendarOf(py::handle dt) {
  TCalendarDateTime c;
  c.Year = dt.attr("year").cast<int>();
  c.Month = dt.attr("month").cast<int>();
  c.Day = dt.attr("day").cast<int>();
  c.Hour = dt.attr("hour").cast<int>();
  c.Minute = dt.attr("minute").cast<int>();
  c.Second = dt.attr("second").cast<int>();
  // Whole milliseconds only, cut and not rounded: 123999 microseconds become 123 and read back as
  // 123000.
  c.Millisecond = dt.attr("microsecond").cast<int>() / 1000;
  return c;
}

// 100-ns ticks since 1601-01-01 UTC of an aware datetime.
uint64_t TicksOf(py::handle dt) {
  // The subtraction takes the value's own offset into account: 1601-01-01 01:00 at +01:00 gives 0
  // ticks. For a naive datetime Python refuses to subtract and raises TypeError.
  py::object datetime = Module("datetime").attr("datetime");
  py::object epoch = datetime(1601, 1, 1, py::arg("tzinfo") = Utc());
  py::object delta = dt - epoch;
  const int64_t days = delta.attr("days").cast<int64_t>();
  const int64_t seconds = delta.attr("seconds").cast<int64_t>();
  const int64_t micros = delta.attr("microseconds").cast<int64_t>();
  // Looking at days is enough, because Python keeps a timedelta's seconds and microseconds from
  // going negative: one microsecond before the epoch is days -1, seconds 86399, microseconds
  // 999999.
  if (days < 0) throw py::value_error("a file time starts at 1601-01-01 UTC");
  // Example: 1601-01-02 00:00:01.000002 has days 1, seconds 1 and micros 2, so (86401 * 1000000 +
  // 2) * 10 = 864010000020. The last datetime, in the year 9999, comes to about 2.65e18, which
  // int64_t still holds.
  return static_cast<uint64_t>(((days * 86400 + seconds) * 1000000 + micros) * 10);
}

TLanguageID LanguageOf(const std::string& code) {
  // Counts UTF-8 bytes, not characters. It also bounds the memcpy below, which copies as many
  // bytes as the code has into a field of fixed size.
  if (code.size() > 3) throw py::value_error("a language code has at most 3 bytes: " + code);
  // Zeroed first, so a shorter code is padded with zero bytes: en gives e, n, 0.
  TLanguageID id{};
  std::memcpy(id.data(), code.data(), code.size());
  return id;
}

std::string BytesOf(py::handle value) {
  // For an object without buffer support request() raises Python's TypeError. info holds the
  // buffer until the return, so its memory stays in place while it is copied; the string that
  // results may then be used without the GIL.
  py::buffer_info info = py::reinterpret_borrow<py::buffer>(value).request();
  // A stepped view such as memoryview(b)[::2] has gaps in memory that the flat copy below would
  // take along, so it is refused.
  if (!PyBuffer_IsContiguous(info.view(), 'C')) throw py::value_error("bytes must be contiguous");
  // size counts items, not bytes: an array of 3 two-byte items gives 3 * 2 = 6 bytes.
  return std::string(static_cast<const char*>(info.ptr),
                     static_cast<size_t>(info.size * info.itemsize));
}

// Runs before the lock and copies everything into C++ fields, so that Store needs no Python. The
// order of the tests matters: bool comes before int because Python's bool is a subclass of int,
// and the buffer test is the fallback after all the more exact types.
WriteValue Natural(py::handle value) {
  WriteValue w{};
  py::object records = Module("coffer._records");
  py::object datetime = Module("datetime");
  if (py::isinstance<py::bool_>(value)) {
    throw py::type_error("a bool has no natural kind: use set_uint8 or set_int8");
  } else if (py::isinstance<py::str>(value)) {
    w.kind = WriteValue::kText;
    w.text = Text(value.cast<std::string>());
  } else if (py::isinstance<py::int_>(value)) {
    // int64 where it fits, uint64 above; nothing stores a wider integer.
    py::int_ number = py::reinterpret_borrow<py::int_>(value);
    // Compared as Python integers, which have no fixed width, so a number too large for either
    // cast below is refused before it gets there.
    if (number < py::int_(INT64_MIN) || number > py::int_(UINT64_MAX)) {
      throw py::value_error("an integer beyond 64 bits has no frame kind");
    }
    // Example: 2**63 is one above INT64_MAX and goes in unsigned, while 5 and -5 both go in
    // signed. A small number is stored unsigned only through the explicit setters.
    if (number > py::int_(INT64_MAX)) {
      w.kind = WriteValue::kUInt64;
      w.unsignedInteger = number.cast<uint64_t>();
    } else {
      w.kind = WriteValue::kInt64;
      w.integer = number.cast<int64_t>();
    }
  } else if (py::isinstance<py::float_>(value)) {
    w.kind = WriteValue::kFloat64;
    w.real = value.cast<double>();
  } else if (py::isinstance(value, datetime.attr("datetime"))) {
    // The time zone decides the kind: a naive datetime is stored as a date-time in whole
    // milliseconds, an aware one as UTC ticks, in which its original offset is not kept.
    if (value.attr("tzinfo").is_none()) {
      w.kind = WriteValue::kDateTime;
      w.calendar = CalendarOf(value);
    } else {
      w.kind = WriteValue::kFileTime;
      w.ticks = TicksOf(value);
    }
  } else if (py::isinstance(value, Module("uuid").attr("UUID"))) {
    w.kind = WriteValue::kGUID;
    // Kept in a variable because FromBytes gets a bare pointer without a length; a UUID's bytes_le
    // has 16 bytes.
    const std::string b = value.attr("bytes_le").cast<std::string>();
    w.guid = TGUID::FromBytes(reinterpret_cast<const uint8_t*>(b.data()));
  } else if (py::isinstance(value, records.attr("TextWithDescription"))) {
    w.kind = WriteValue::kTextInfo;
    w.text = Text(value.attr("description").cast<std::string>());
    w.text2 = Text(value.attr("text").cast<std::string>());
  } else if (py::isinstance(value, records.attr("TextWithLanguage"))) {
    w.kind = WriteValue::kLangText;
    w.language = LanguageOf(value.attr("language").cast<std::string>());
    w.text = Text(value.attr("description").cast<std::string>());
    w.text2 = Text(value.attr("text").cast<std::string>());
  } else if (py::isinstance(value, records.attr("UserURL"))) {
    w.kind = WriteValue::kUserURL;
    w.text = Text(value.attr("description").cast<std::string>());
    w.text2 = Text(value.attr("url").cast<std::string>());
  } else if (py::isinstance(value, records.attr("UniqueFileID"))) {
    w.kind = WriteValue::kUFID;
    w.text = Text(value.attr("owner").cast<std::string>());
    w.text2 = Text(value.attr("identifier").cast<std::string>());
  } else if (py::isinstance(value, records.attr("EmbeddedFile"))) {
    w.kind = WriteValue::kFile;
    w.text = Text(value.attr("name").cast<std::string>());
    w.text2 = Text(value.attr("mime").cast<std::string>());
    w.text3 = Text(value.attr("description").cast<std::string>());
    // The record's data may be any contiguous buffer, not only bytes, and is copied here while the
    // GIL is held.
    w.bytes = BytesOf(value.attr("data"));
  } else if (PyObject_CheckBuffer(value.ptr())) {
    // Takes bytes, bytearray, memoryview and arrays. Only the flat bytes are stored; the item type
    // and shape are lost, and the value reads back as bytes.
    w.kind = WriteValue::kBytes;
    w.bytes = BytesOf(value);
  } else {
    // None, lists, dicts and a datetime.date without a time end up here.
    throw py::type_error(std::string("no frame kind stores a ") +
                         py::str(value.get_type().attr("__name__")).cast<std::string>());
  }
  return w;
}

// Called inside SetAt's lock, so it may use only w and no Python. A null result means that the
// library refused the value, which SetAt turns into an error.
TCofferFrame* Store(TCofferFrame& f, const WriteValue& w) {
  switch (w.kind) {
    case WriteValue::kText:
      return f.SetText(w.text);
    case WriteValue::kInt64:
      return f.SetInteger64(w.integer);
    case WriteValue::kUInt64:
      return f.SetIntegerU64(w.unsignedInteger);
    case WriteValue::kFloat64:
      return f.SetFloat64(w.real);
    case WriteValue::kDateTime:
      return f.SetDateTime(DateTimeFromCalendar(w.calendar));
    case WriteValue::kFileTime:
      // Low half first, then the high half: 0x100000002 ticks go in as 2 and 1.
      return f.SetFileTime(static_cast<uint32_t>(w.ticks), static_cast<uint32_t>(w.ticks >> 32));
    case WriteValue::kGUID:
      return f.SetGUID(w.guid);
    case WriteValue::kBytes:
      return f.SetBytes(w.bytes.data(), w.bytes.size());
    case WriteValue::kTextInfo:
      return f.SetTextInformation(w.text, w.text2);
    case WriteValue::kLangText:
      return f.SetTextInformationLan(w.text, w.language, w.text2);
    case WriteValue::kUserURL:
      // The link goes first and the description second, the reverse of the order in which w holds
      // them.
      return f.SetUserDefinedURLLink(w.text2, w.text);
    case WriteValue::kUFID:
      return f.SetUFID(w.text, w.text2);
    case WriteValue::kFile:
      // MIME type before name, so text2 before text, because Natural keeps the name in text.
      return f.SetGEOB(w.text2, w.text, w.text3, TBytes(w.bytes.begin(), w.bytes.end()));
  }
  // Every enumerator returns above; this covers only a kind outside the enum.
  return nullptr;
}

// ---- Setting values -------------------------------------------------------------------------

// Resolves the path (creating what is missing) under the lock and stores with set; the frame
// object of the frame written.
template <class Set>
FrameObj SetAt(const StatePtr& state, const std::string& path, Set&& set) {
  // Checked before the lock, so a malformed path raises ValueError even on a closed container.
  if (!IsValidFramePath(Text(path))) throw py::value_error("not a frame path: '" + path + "'");
  return Locked(*state, [&] {
    TCoffer& box = Open(*state);
    RequireNoExports(*state);
    // The first step that may change the tree, which is why the closed check and the buffer check
    // stand before it.
    TCofferFrame* frame = box.FrameExistsOrAdd(Text(path));
    if (!frame) Fail("Error", "cannot store the value at " + path);
    // The new value keeps the frame's seal: compressed again, encrypted again with the
    // frame's method and the container's key (refused, the frame unchanged, without one).
    const bool noKey = frame->Encrypted && state->keys->Empty();
    // Filled by WriteKeepingSeal and shown after the path. The error's class comes from noKey
    // instead, which is worked out before the write, so that a missing key is told apart from
    // other failures.
    std::string problem;
    // Turns the yes or no of set into the frame or null that WriteKeepingSeal expects. set must
    // write to the frame it is passed, f, and not reach for the one at path.
    const auto setter = [&](TCofferFrame& f) { return set(f) ? &f : nullptr; };
    if (WriteKeepingSeal(*frame, setter, state->keys.get(), problem) == nullptr)
      Fail(noKey ? "WrongKeyError" : "Error", path + ": " + problem);
    return FrameObj{state, frame->Handle()};
  });
}

// The integer kinds by name, each with its range checked before the store.
template <class T>
void DefIntSetter(py::class_<ContainerObj>& cls, const char* name,
                  TCofferFrame* (TCofferFrame::*set)(T) noexcept, const char* doc) {
  // set and name are captured by value, because the lambda outlives this function by the life of
  // the module. The name is a literal in every call below.
  cls.def(
      name,
      [set, name](ContainerObj& self, const std::string& path, py::int_ value) {
        T v{};
        try {
          v = value.cast<T>();
        } catch (const py::cast_error&) {
          throw py::value_error(std::string(name) + ": out of range");
        }
        // A second test that the number came through whole: were 300 to pass the cast to uint8_t,
        // it would arrive as 44, which differs from value and is refused.
        if (py::int_(v).not_equal(value))
          throw py::value_error(std::string(name) + ": out of range");
        // By now v is a plain C++ number, so nothing that runs inside the lock needs Python.
        return SetAt(self.state, path, [&](TCofferFrame& f) { return (f.*set)(v) != nullptr; });
      },
      py::arg("path"), py::arg("value"), doc);
}

// ---- Queries ----------------------------------------------------------------------------

TCofferFramesBase& ListAt(TCoffer& box, const std::optional<std::string>& within) {
  // The container is itself the list of its top-level frames, and a frame the list of its
  // sub-frames, so callers can filter, sort or list either through one type. A missing path raises
  // NotFoundError. It needs the lock.
  if (!within) return box;
  return Find(box, *within);
}

// ---- The payload reader -----------------------------------------------------------------

// A stream of its own over a frame's payload, read a block at a time: never held whole.
struct PayloadReader {
  StatePtr state;
  // Looked up again before each read unless the stream is a copy of its own, so that a deletion
  // between two reads is noticed before the stream is touched.
  TFrameHandle handle;
  // The payload as stored, or its content read through its seals (OpenFrameContent): a
  // window that raises once the frame is gone, or, for an encrypted payload, its own copy.
  std::unique_ptr<TStream> stream;
  bool own = false;  // the stream is a decrypted copy, readable after the frame goes
  int64_t size = 0;

  // A read or seek; a frame that is still there and fails to read is damaged.
  template <class F>
  int64_t Guard(F&& fn) {
    // Every use of the stream goes through here: lock, closed check, frame check, then fn.
    // ReadInto, Seek and the size asked for by _reader therefore raise the same errors for the
    // same causes.
    return Locked(*state, [&]() -> int64_t {
      // A closed container ends all reading, even from a decrypted copy that no longer depends on
      // the frame.
      Open(*state);
      if (!own) Resolve(*state, handle);
      // close() leaves the stream null, and reads, seeks and the size then answer 0.
      if (!stream) return 0;
      try {
        return fn();
      } catch (const Exception& e) {
        if (!own && handle.Frame() == nullptr) {
          Fail("FrameGoneError", std::string("the payload can no longer be read: ") + e.what());
        }
        // The limit is max_inflate_size in Python's words.
        std::string message = e.what();
        // 14 is the length of the name being replaced, so the two have to change together.
        if (const size_t at = message.find("MaxInflateSize"); at != std::string::npos)
          message.replace(at, 14, "max_inflate_size");
        Fail("DamagedError", ToUtf8(FramePath(*handle.Frame())) + ": " + message);
      }
    });
  }
  int64_t ReadInto(char* into, int64_t count) {
    // A negative count from the stream is passed on as 0, which the caller sees as the end of the
    // data.
    return Guard([&] { return std::max<int64_t>(stream->Read(into, count), 0); });
  }
  int64_t Seek(int64_t offset, int whence) {
    return Guard([&] {
      // 0 counts from the start and 1 from the current position, as in Python's io; every other
      // value, not only 2, counts from the end.
      return stream->Seek(offset, whence == 0   ? TSeekOrigin::soBeginning
                                  : whence == 1 ? TSeekOrigin::soCurrent
                                                : TSeekOrigin::soEnd);
    });
  }
};

// ---- Buffers over payloads in memory ----------------------------------------------------

int GetBuffer(PyObject* self, Py_buffer* view, int flags) {
  // The interpreter calls this slot directly and not through pybind11, so the registered
  // translator never sees what is thrown here. The errors are therefore set by hand in the catch
  // blocks below, as a C++ exception must not run on into C code.
  try {
    FrameObj& frame = py::handle(self).cast<FrameObj&>();
    std::optional<std::span<const uint8_t>> bytes;
    Locked(*frame.state, [&] {
      TCofferFrame& f = Resolve(*frame.state, frame.handle);
      // The span is used after the lock is released. It stays good because exports is raised in
      // the same locked step, and RequireNoExports then holds back the calls that would change
      // payloads or free the container.
      bytes = f.Stream.View();
      // An empty payload for which there is no span is still given out, as a view of length 0,
      // rather than reported as not being in memory.
      if (!bytes && f.Stream.IsEmpty()) bytes = std::span<const uint8_t>();
      if (bytes) ++frame.state->exports;
      return 0;
    });
    if (!bytes) {
      PyErr_SetString(PyExc_BufferError,
                      "the payload is not in memory (an opened container): use frame.open()");
      // The buffer protocol wants obj null on failure, so that the caller does not try to release
      // a view it never got.
      view->obj = nullptr;
      return -1;
    }
    // An empty span may have a null pointer, so the view points at this one static byte instead;
    // with a length of 0 it is not read.
    static const char kEmpty = 0;
    const void* data = bytes->empty() ? static_cast<const void*>(&kEmpty) : bytes->data();
    // The 1 marks the view read-only, so the const_cast does not open the payload to writing. On
    // success the call puts a new reference to self into the view, which keeps the Frame, and with
    // it the State, alive for as long as the view exists.
    if (PyBuffer_FillInfo(view, self, const_cast<void*>(data),
                          static_cast<Py_ssize_t>(bytes->size()), 1, flags) == 0) {
      return 0;
    }
    // ReleaseBuffer is not called for a view that was refused, so the count raised above is taken
    // back here. Without this the container would refuse changes and close() from then on.
    Locked(*frame.state, [&] { return --frame.state->exports; });  // a writable view asked for
    return -1;
  } catch (PyCofferError& e) {
    py::object cls = Module("coffer._errors").attr(e.cls);
    PyErr_SetObject(cls.ptr(), cls(e.message, e.code).ptr());
  } catch (py::error_already_set& e) {
    e.restore();
  }
  view->obj = nullptr;
  return -1;
}

void ReleaseBuffer(PyObject* self, Py_buffer*) {
  // Called by the interpreter once for each view that GetBuffer gave out. It has no need to ask
  // whether the container is open, because close() and _load refuse to go on while exports is
  // above 0.
  FrameObj& frame = py::handle(self).cast<FrameObj&>();
  Locked(*frame.state, [&] { return --frame.state->exports; });
}

// Get first, then release, as the struct lays them out. It is a global because the type object
// keeps a pointer to it for as long as the type lives.
PyBufferProcs gBufferProcs = {GetBuffer, ReleaseBuffer};

// ---- Verification ----------------------------------------------------------------------------

py::object Verify(const StatePtr& state) {
  // The lock is held for the whole check, so other threads that use this container wait, while the
  // rest of Python runs on. The report comes out by value, and the Python records are made from it
  // afterwards.
  const TCofferVerifyReport report = Locked(*state, [&] { return Open(*state).Verify(); });
  py::object records = Module("coffer._records");
  py::list found;
  for (const TCofferProblem& p : report.Problems)
    found.append(records.attr("Problem")(ProblemKindToText(p.Kind), p.Where, p.What));
  return records.attr("VerifyReport")(report.Valid(), report.ContainerCRCText(),
                                      report.FramesWithCRC, report.FramesWithoutCRC, found);
}

// ---- Loading ---------------------------------------------------------------------------------

void Load(ContainerObj& self, const std::string& path, bool openMode, bool acceptDamage) {
  // Both texts are copied out inside the lock, because their sources belong to the container,
  // which another thread may change as soon as the lock is released.
  std::string fileError;
  std::string damage;
  const int rc = Locked(*self.state, [&] {
    RequireNoExports(*self.state);
    // A container that was closed, or dropped for damage, gets a new TCoffer here, so the same
    // Container object can be loaded again.
    if (!self.state->box) self.state->box = std::make_unique<TCoffer>();
    TCoffer& box = *self.state->box;
    // A load checks the container CRC as it reads; an open would read the whole file for it,
    // so there verify() checks it.
    box.CRC.CRCStatusScan = openMode ? cfcrcssOmit : cfcrcssValidate;
    const int result = openMode ? box.OpenFile(Text(path)) : box.LoadFromFile(Text(path));
    fileError = box.FileErrorText();
    // Asked only when the result is 0: a load may succeed and still have lost part of the frames.
    // A load that fails outright is told by its code instead.
    if (result == 0 && box.ReadReport().Damaged()) damage = ReadDamageToText(box.ReadReport());
    // A file that carried a container CRC is saved with one again, and a file without one stays
    // without, unless container_crc is set afterwards.
    if (result == 0) box.CRC.WriteCRC = box.CRC.CRCPresent();
    return result;
  });
  if (rc != 0) {
    std::string message = path + ": " + ResultText(rc);
    if (!fileError.empty()) message += " (" + fileError + ")";
    Fail(IsDamageCode(rc) ? "DamagedError" : "Error", message, rc);
  }
  // The container is already filled at this point, so refusing it means dropping it: the object is
  // left closed, and nobody goes on with part of the data unawares. With acceptDamage nothing is
  // raised, and the damage property tells what was lost.
  if (!damage.empty() && !acceptDamage) {
    Locked(*self.state, [&] {
      self.state->box.reset();
      return 0;
    });
    Fail("DamagedError",
         path + ": damaged container (" + damage + "); accept_damage=True reads what survived",
         cfrCorruptFile);
  }
}

std::string FrameRepr(const FrameObj& self) {
  std::string path, kind;
  // Tests by hand instead of calling Resolve, which would throw: a repr should still give a text
  // once the frame is gone. box is tested first, so a handle is not followed into a container that
  // was closed.
  bool alive = Locked(*self.state, [&] {
    if (!self.state->box) return false;
    TCofferFrame* f = self.handle.Frame();
    if (!f) return false;
    path = ToUtf8(FramePath(*f));
    kind = FrameKind(f->FrameType).title;
    return true;
  });
  if (!alive) return "<coffer.Frame (gone)>";
  return "<coffer.Frame '" + path + "' " + kind + ">";
}

// Reads a frame property under the lock.
template <class F>
auto WithFrame(const FrameObj& self, F&& fn) {
  // fn gets a frame that exists for as long as the lock is held. Whatever it returns leaves the
  // lock, so it must be a copy and not a pointer into the frame, and fn itself may use no Python.
  return Locked(*self.state, [&] { return fn(Resolve(*self.state, self.handle)); });
}

// What box[path] and group[path] give: (True, the frame object) for a frame with
// sub-frames, which the package shows as a Group, else (False, the frame's value). list()
// answers the list path is resolved in (the container, or a frame), under the lock.
template <class List>
py::tuple ItemAt(const StatePtr& state, List&& list, const std::string& path) {
  // Unless something throws, exactly one of these two is filled inside the lock; the Python
  // objects are made from it once the lock is gone.
  std::optional<FrameObj> group;
  std::optional<ReadValue> value;
  Locked(*state, [&] {
    TCofferFramesBase& from = list();
    TCofferFrame* f = from.FindFrame(Text(path));
    if (!f) {
      // For a frame the message starts with its own path: Title missing from the group Album reads
      // as no frame Album->Title. For the container the cast gives null and the path stands alone.
      const TCofferFrame* parent = dynamic_cast<const TCofferFrame*>(&from);
      Fail("NotFoundError",
           "no frame " + (parent ? ToUtf8(FramePath(*parent)) + "->" : std::string()) + path);
    }
    // Sub-frames win over a payload: a frame that has both is shown as a group, and its value is
    // neither read nor decrypted here. Its Frame object's value property still gives it.
    if (f->FrameCount() > 0) {
      group = FrameObj{state, f->Handle()};
    } else {
      value.emplace(ReadWhole(*state, *f));
    }
    return 0;
  });
  if (group) return py::make_tuple(true, py::cast(*group));
  return py::make_tuple(false, ToPython(*value));
}

// The names of one list, in its order (a name may repeat).
std::vector<std::string> NamesOf(const TCofferFramesBase& list) {
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(list.FrameCount()));
  for (const TCofferFrame* f : list.GetFrames()) {
    if (f) names.push_back(ToUtf8(String(f->ID)));
  }
  return names;
}

// The frames at paths (every frame when there are none) that wanted takes; a frame that
// is missing raises before anything changes.
template <class Wanted>
std::vector<TCofferFrame*> FramesAt(TCoffer& box, const std::vector<std::string>& paths,
                                    Wanted&& wanted) {
  std::vector<TCofferFrame*> frames;
  if (paths.empty()) {
    // Without paths the walk takes in sub-frames at every depth. A path in the list, by contrast,
    // stands for that one frame and not for what lies below it.
    ForEachFrame(box, [&](TCofferFrame& f) {
      if (wanted(f)) frames.push_back(&f);
    });
    return frames;
  }
  for (const std::string& p : paths) {
    TCofferFrame* f = &Find(box, p);
    // A path given twice counts once, so ["Cover", "Cover"] yields one frame. Otherwise the same
    // frame would be handed over twice in one batch of encryption or decryption.
    if (std::find(frames.begin(), frames.end(), f) == frames.end()) frames.push_back(f);
  }
  // Filtered only after every path was found, so a missing path raises even when all the other
  // frames would have been passed over.
  std::erase_if(frames, [&](TCofferFrame* f) { return !wanted(*f); });
  return frames;
}

// Applies fn to the frames at paths (every frame when there are none); a frame that is
// missing raises before anything changes.
template <class F>
void ForFrames(ContainerObj& self, const std::vector<std::string>& paths, F&& fn) {
  Locked(*self.state, [&] {
    TCoffer& box = Open(*self.state);
    RequireNoExports(*self.state);
    // The list is complete before fn runs for the first time. There is no way back after that:
    // when fn throws, the frames handled before keep their change.
    const std::vector<TCofferFrame*> frames =
        FramesAt(box, paths, [](TCofferFrame&) { return true; });
    for (TCofferFrame* f : frames) fn(box, *f);
    return 0;
  });
}

// A key as the caller gave it: str is text (UTF-8 for AES, the ANSI code page for DES and
// XOR, as the tool takes a typed key); bytes and key files are used byte for byte.
std::unique_ptr<TCofferKeyRing> KeyOf(py::object key, py::object keyFile) {
  // Calls into Python, so it has to run before the lock. The ring it makes is a new one, and the
  // container's key stays in force until a caller puts this one in its place; a key refused here
  // therefore changes nothing.
  if (!key.is_none() && !keyFile.is_none()) throw py::value_error("give key or key_file, not both");
  auto keys = std::make_unique<TCofferKeyRing>();
  if (!keyFile.is_none()) {
    // os.fspath lets a pathlib path through as well as a str.
    const std::string file = py::str(Module("os").attr("fspath")(keyFile)).cast<std::string>();
    try {
      keys->SetKeyFromFile(FromUtf8(file));
    } catch (const Exception& e) {
      throw py::value_error("cannot read the key file " + file + ": " + e.what());
    }
  } else if (key.is_none()) {
    throw py::value_error("a key is needed: key=b'...' or key_file=PATH");
  } else if (py::isinstance<py::str>(key)) {
    keys->SetKeyText(FromUtf8(key.cast<std::string>()));
  } else {
    // Anything that is neither str nor a buffer, such as an int, raises TypeError here.
    const std::string bytes = BytesOf(key);
    keys->SetKeyBytes(TBytes(bytes.begin(), bytes.end()));
  }
  // Holds for every source of a key. An empty ring in the State stands for no key set, and
  // CryptFor and SetAt word their errors by that, so an empty one must not be stored as if it were
  // a key.
  if (keys->Empty()) throw py::value_error("the key is empty");
  return keys;
}

}  // namespace

PYBIND11_MODULE(_coffer, m) {
  m.doc() = "The Coffer library's core; use the coffer package.";

  // Runs with the GIL held again, after Locked has unwound. An exception that it does not catch
  // leaves the lambda, and pybind11 tries its next translator; that is how value_error, type_error
  // and buffer_error become their Python counterparts.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const PyCofferError& e) {
      // Looked up when an error is raised and not at import, so this module can be loaded before
      // coffer._errors. The class is called with the message and the code, in that order.
      py::object cls = Module("coffer._errors").attr(e.cls);
      PyErr_SetObject(cls.ptr(), cls(e.message, e.code).ptr());
    } catch (const Exception& e) {
      // Without the crypto library, the library's text is followed by what to install.
      std::string message = e.what();
      if (const std::string hint = CryptoLibraryHint(message); !hint.empty())
        message += " (" + hint + ")";
      py::object cls = Module("coffer._errors").attr("Error");
      PyErr_SetObject(cls.ptr(), cls(message, -1).ptr());
    }
  });

  m.attr("version") = Version();
  m.def("_set_crypto_library_path", &SetCryptoLibraryPath, py::arg("path"),
        "For tests: the crypto library file to load instead of the system's ('' restores it).");

  py::class_<FrameObj> frame(m, "Frame",
                             R"(A frame of a container: its name, kind, value and payload.

A frame object stays usable while its container is open and the frame exists; after a
delete, a reload or close() every access raises coffer.FrameGoneError or coffer.ClosedError.
memoryview(frame) shows a payload held in memory without a copy (a loaded container);
frame.open() streams any payload, an opened container's above all.)");
  // Puts the two functions straight into the type's slot instead of using pybind11's def_buffer,
  // because the count in State depends on being told when a view is released.
  reinterpret_cast<PyTypeObject*>(frame.ptr())->tp_as_buffer = &gBufferProcs;
  frame
      .def_property_readonly(
          "name",
          [](const FrameObj& s) {
            return WithFrame(s, [](TCofferFrame& f) { return ToUtf8(String(f.ID)); });
          },
          "The frame's own name. Example: box.frame(\"Album->Title\").name == \"Title\"")
      .def_property_readonly(
          "path",
          [](const FrameObj& s) {
            return WithFrame(s, [](TCofferFrame& f) { return ToUtf8(FramePath(f)); });
          },
          "The names from the top level down, joined by '->'. Example: "
          "box.frame(\"Album->Title\").path")
      .def_property_readonly(
          "kind",
          [](const FrameObj& s) {
            return WithFrame(
                s, [](TCofferFrame& f) { return std::string(FrameKind(f.FrameType).title); });
          },
          "The kind's name for people: 'text', 'int16', 'embedded file', ... Example: "
          "box.frame(\"Album->Year\").kind")
      .def_property_readonly(
          "type_name",
          [](const FrameObj& s) {
            return WithFrame(
                s, [](TCofferFrame& f) { return std::string(FrameKind(f.FrameType).name); });
          },
          "The kind's name in the format: 'cfftText', ... Example: "
          "box.frame(\"Album->Title\").type_name")
      .def_property_readonly(
          "type",
          [](const FrameObj& s) {
            return WithFrame(s, [](TCofferFrame& f) { return int(f.FrameType); });
          },
          "The frame type byte. Example: box.frame(\"Album->Title\").type")
      .def_property_readonly(
          "group",
          [](const FrameObj& s) {
            return WithFrame(s, [](TCofferFrame& f) { return f.GroupIdentifier(); });
          },
          "The group identifier (0 unless set). Example: box.frame(\"Album\").group")
      .def_property_readonly(
          "compressed",
          [](const FrameObj& s) {
            return WithFrame(s, [](TCofferFrame& f) { return f.Compressed; });
          },
          "Whether the payload is stored compressed (box.compress()); value and open() "
          "decompress it. Example: box.frame(\"Cover\").compressed")
      .def_property_readonly(
          "encrypted",
          [](const FrameObj& s) {
            return WithFrame(s, [](TCofferFrame& f) { return f.Encrypted; });
          },
          "Whether the payload is stored encrypted (box.encrypt()); value and open() decrypt "
          "it with the container's key. Example: box.frame(\"Secret\").encrypted")
      .def_property_readonly(
          "size",
          [](const FrameObj& s) {
            return WithFrame(s, [](TCofferFrame& f) { return f.StoredSize(); });
          },
          "Bytes of the payload as stored (compressed or encrypted form included).")
      .def_property_readonly(
          "crc",
          [](const FrameObj& s) {
            return WithFrame(s, [](TCofferFrame& f) {
              // The number means something only while CRCPresent is set. Without it the answer is
              // None and not 0, since 0 is itself a possible CRC.
              return f.CRCPresent ? std::optional<uint32_t>(f.CRC32Value) : std::nullopt;
            });
          },
          "The CRC-32 the frame's record carried; None without one. Example: "
          "box.frame(\"Album\").crc")
      .def_property(
          "write_crc",
          [](const FrameObj& s) {
            return WithFrame(s, [](TCofferFrame& f) { return f.CRCWrite; });
          },
          [](const FrameObj& s, bool on) {
            // Goes ahead even while a memoryview is in use: the flag is only read by a save and
            // leaves the payload alone.
            WithFrame(s, [on](TCofferFrame& f) { return f.CRCWrite = on; });
          },
          "Whether a save writes a CRC-32 for this frame. Example: box.frame(\"Album\").write_crc "
          "= True")
      .def_property_readonly(
          "value",
          [](const FrameObj& s) {
            // Reading, decrypting and inflating all happen in this locked step, so a large value
            // makes other threads on the same container wait. The Python object is built after it.
            ReadValue v = Locked(*s.state, [&] {
              TCofferFrame& f = Resolve(*s.state, s.handle);
              return ReadWhole(*s.state, f);
            });
            return ToPython(v);
          },
          "The frame's value as a Python object (decompressed and decrypted as needed). Raises "
          "coffer.WrongKeyError without the key, coffer.DamagedError for a damaged payload. "
          "Example: box.frame(\"Album->Year\").value")
      .def(
          "frames",
          [](const FrameObj& s) {
            return WithFrame(s, [&](TCofferFrame& f) { return FramesOf(s.state, f.GetFrames()); });
          },
          "The frame's sub-frames, one level. Example: [f.name for f in "
          "box.frame(\"Album\").frames()]")
      .def(
          "_item",
          [](const FrameObj& s, const std::string& path) {
            // The frame is resolved by the callback, inside ItemAt's lock. Resolved any earlier,
            // it could be deleted by another thread before it was used.
            return ItemAt(
                s.state, [&]() -> TCofferFramesBase& { return Resolve(*s.state, s.handle); }, path);
          },
          py::arg("path"))
      .def("_names",
           [](const FrameObj& s) {
             return WithFrame(s, [](TCofferFrame& f) { return NamesOf(f); });
           })
      .def("_count",
           [](const FrameObj& s) {
             return WithFrame(s, [](TCofferFrame& f) { return f.FrameCount(); });
           })
      .def(
          "_has",
          [](const FrameObj& s, const std::string& path) {
            return WithFrame(s,
                             [&](TCofferFrame& f) { return f.FindFrame(Text(path)) != nullptr; });
          },
          py::arg("path"))
      .def(
          "delete",
          [](const FrameObj& s) {
            Locked(*s.state, [&] {
              RequireNoExports(*s.state);
              Resolve(*s.state, s.handle).Delete();
              return 0;
            });
          },
          "Deletes the frame with its sub-frames. Its frame objects and groups raise "
          "coffer.FrameGoneError from then on. Example: box.frame(\"Album\").delete()")
      .def(
          "_reader",
          [](const FrameObj& s, bool raw) {
            // Made in two locked steps: the first opens the stream, the second measures it through
            // Guard. If either throws, the unique_ptr frees the reader and Python never sees it.
            auto reader = std::make_unique<PayloadReader>();
            reader->state = s.state;
            reader->handle = s.handle;
            Locked(*s.state, [&] {
              TCofferFrame& f = Resolve(*s.state, s.handle);
              // raw asks for the bytes as stored. A frame without seals takes the same branch, as
              // its stored bytes are already its content.
              if (!raw && (f.Compressed || f.Encrypted)) {
                // Streamed: decrypted up front (a large payload into a temporary file),
                // inflated as it is read, within max_inflate_size.
                std::string problem;
                reader->stream = OpenFrameContent(f, s.state->keys.get(), problem);
                // The reason comes back only as text, so a wrong key is recognised by comparing it
                // with the text of kCryptFinalFailed. A frame that is merely compressed gets Error
                // here and never WrongKeyError.
                if (!reader->stream) {
                  Fail(f.Encrypted && (s.state->keys->Empty() ||
                                       problem == CryptResultToText(kCryptFinalFailed))
                           ? "WrongKeyError"
                           : "Error",
                       ToUtf8(FramePath(f)) + ": " + problem);
                }
                // Only decryption yields a stream detached from the frame. A compressed one is
                // still read from the frame's payload, so Guard has to go on checking the handle
                // for it.
                reader->own = f.Encrypted;
              } else {
                reader->stream = f.GetStream();
              }
              return 0;
            });
            // The size of a compressed payload is known once it was inflated to its end.
            reader->size = reader->Guard([&] { return reader->stream->GetSize(); });
            return reader;
          },
          py::arg("raw") = false)
      .def("__repr__", &FrameRepr)
      .def("__eq__", [](const FrameObj& a, const FrameObj& b) { return a.handle == b.handle; })
      .def("__hash__", [](const FrameObj& s) {
        // Built from the address of the live frame, so two Frame objects of the same frame hash
        // alike. Hashing needs the frame to exist: once it is gone, Resolve raises here.
        return py::hash(py::make_tuple(
            reinterpret_cast<uintptr_t>(s.state.get()),
            WithFrame(s, [](TCofferFrame& f) { return reinterpret_cast<uintptr_t>(&f); })));
      });

  py::class_<PayloadReader>(m, "_PayloadReader")
      .def_readonly("size", &PayloadReader::size)
      .def("readinto",
           [](PayloadReader& r, py::buffer into) {
             // true asks for a writable buffer, so Python refuses a bytes object. info keeps the
             // buffer in place while ReadInto fills it with the GIL released.
             py::buffer_info info = into.request(true);
             return r.ReadInto(static_cast<char*>(info.ptr), info.size * info.itemsize);
           })
      .def("seek", &PayloadReader::Seek)
      .def("close", [](PayloadReader& r) {
        // Frees the stream at once and under the lock, since it may still be tied to the
        // container's source. A second close() finds it null and does nothing.
        Locked(*r.state, [&] {
          r.stream.reset();
          return 0;
        });
      });

  py::class_<ContainerObj> cls(m, "Container", R"(A container: a tree of named, typed frames.

Container(sub_format="EXMP") makes an empty one; coffer.open() and coffer.load() read one
from a file. Paths join frame names with '->': box["Album->Title"].)");
  cls.def(py::init([](const std::string& subFormat) {
            // Counts UTF-8 bytes, so a character outside ASCII takes more than one of the four.
            if (subFormat.size() > 4)
              throw py::value_error("a sub-format ID has at most 4 characters");
            ContainerObj self;
            // ContainerObj starts without a container; filling it here makes a new Container open
            // from the start, with no file behind it.
            self.state->box = std::make_unique<TCoffer>(Text(subFormat));
            return self;
          }),
          py::arg("sub_format") = "EXMP",
          "An empty container of sub-format sub_format (up to 4 characters, else ValueError). "
          "Example: coffer.Container(\"EXMP\")")
      .def("_load", &Load, py::arg("path"), py::arg("open_mode"), py::arg("accept_damage"))
      .def(
          "save",
          [](ContainerObj& self, const std::string& path) {
            std::string fileError;
            const int rc = Locked(*self.state, [&] {
              const int result = Open(*self.state).SaveToFile(Text(path), true);
              // Read in the same locked step as the save, before another thread's call can replace
              // it.
              fileError = self.state->box->FileErrorText();
              return result;
            });
            if (rc != 0) {
              std::string message = path + ": " + ResultText(rc);
              if (!fileError.empty()) message += " (" + fileError + ")";
              Fail("Error", message, rc);
            }
          },
          py::arg("path"),
          "Writes the container to path atomically: a temporary file beside it replaces it in one "
          "step. Raises coffer.Error (its code says why) when the file cannot be written.")
      .def(
          "close",
          [](ContainerObj& self) {
            Locked(*self.state, [&] {
              RequireNoExports(*self.state);
              // Only the container goes. The State, its mutex and its key stay for the frames and
              // readers that still hold them, and the key is there again if the object is loaded
              // anew. Closing twice does no harm.
              self.state->box.reset();
              return 0;
            });
          },
          "Closes the source and frees the frames; frame objects raise from now on. Raises "
          "BufferError while a memoryview of a payload is in use. Example: box.close()")
      .def_property_readonly(
          "closed", [](const ContainerObj& s) { return !s.state->box; },
          "True after close(): every other access then raises coffer.ClosedError. Example: "
          "box.closed")
      .def_property_readonly(
          "sub_format",
          [](ContainerObj& s) {
            return Locked(*s.state, [&] {
              const TCFFID& id = Open(*s.state).ID;
              return std::string(id.begin(), id.end());
            });
          },
          "The container's sub-format ID, the 4 characters after the magic that say what the "
          "container holds (\"EXMP\"). Example: coffer.load(path).sub_format")
      .def_property_readonly(
          "open_mode",
          [](ContainerObj& s) {
            return Locked(*s.state, [&] { return Open(*s.state).OpenMode(); });
          },
          "True when payloads stay in the file (coffer.open). Example: coffer.open(path).open_mode")
      .def_property_readonly(
          "damage",
          [](ContainerObj& s) {
            return Locked(*s.state, [&]() -> std::optional<std::string> {
              const TCofferReadReport& r = Open(*s.state).ReadReport();
              // Loaded is asked as well as the report, so a container that was not read from a
              // file answers None.
              if (!Open(*s.state).Loaded || !r.Damaged()) return std::nullopt;
              return ReadDamageToText(r);
            });
          },
          "What was wrong with a damaged container read with accept_damage=True; None otherwise. "
          "Example: coffer.load(path, accept_damage=True).damage")
      .def_property(
          "max_inflate_size",
          [](ContainerObj& s) {
            return Locked(*s.state, [&] { return Open(*s.state).MaxInflateSize; });
          },
          [](ContainerObj& s, int64_t v) {
            Locked(*s.state, [&] { return Open(*s.state).MaxInflateSize = v; });
          },
          "The most bytes one payload may inflate to when read (1 GiB unless set). Reading past it "
          "raises coffer.DamagedError. Example: box.max_inflate_size = 1 << 20")
      .def_property(
          "container_crc",
          [](ContainerObj& s) {
            return Locked(*s.state, [&] { return Open(*s.state).CRC.WriteCRC; });
          },
          [](ContainerObj& s, bool on) {
            Locked(*s.state, [&] { return Open(*s.state).CRC.WriteCRC = on; });
          },
          "Whether a save writes a container CRC (kept from the file read). Example: "
          "box.container_crc = True")
      .def("__len__",
           [](ContainerObj& s) {
             return Locked(*s.state, [&] { return Open(*s.state).FrameCount(); });
           })
      .def("__contains__",
           [](ContainerObj& s, const std::string& path) {
             return Locked(*s.state,
                           [&] { return Open(*s.state).FindFrame(Text(path)) != nullptr; });
           })
      .def(
          "_item",
          [](ContainerObj& s, const std::string& path) {
            return ItemAt(
                s.state, [&]() -> TCofferFramesBase& { return Open(*s.state); }, path);
          },
          py::arg("path"))
      .def(
          "_names",
          [](ContainerObj& s) { return Locked(*s.state, [&] { return NamesOf(Open(*s.state)); }); })
      .def("__setitem__",
           [](ContainerObj& s, const std::string& path, py::object value) {
             // Taken apart first, with the GIL held: a value that no kind can store raises before
             // the path is looked up or any frame is created.
             const WriteValue w = Natural(value);
             SetAt(s.state, path, [&](TCofferFrame& f) { return Store(f, w) != nullptr; });
           })
      .def("__delitem__",
           [](ContainerObj& s, const std::string& path) {
             Locked(*s.state, [&] {
               TCoffer& box = Open(*s.state);
               RequireNoExports(*s.state);
               Find(box, path).Delete();
               return 0;
             });
           })
      .def(
          "frame",
          [](ContainerObj& s, const std::string& path) {
            return Locked(*s.state, [&] {
              TCoffer& box = Open(*s.state);
              return FrameObj{s.state, Find(box, path).Handle()};
            });
          },
          py::arg("path"),
          "The frame object at path; KeyError when there is none. Example: "
          "box.frame(\"Album->Title\").kind")
      .def(
          "frames",
          [](ContainerObj& s, std::optional<std::string> path) {
            return Locked(*s.state, [&] {
              return FramesOf(s.state, ListAt(Open(*s.state), path).GetFrames());
            });
          },
          py::arg("path") = py::none(),
          "The frame objects of one level: the top level, or the sub-frames of the frame at path "
          "(coffer.NotFoundError when there is none). Example: box.frames(\"Album\")")
      .def("_walk",
           [](ContainerObj& s) {
             // (path, frame object, has sub-frames) of every frame, depth first, each
             // before its sub-frames: the tree in container order.
             return Locked(*s.state, [&] {
               // The whole tree is gathered under one lock, so the list shows a single moment. A
               // frame in it may still be deleted while Python goes through the list, and its
               // object then raises FrameGoneError when used.
               std::vector<std::tuple<std::string, FrameObj, bool>> out;
               ForEachFrame(Open(*s.state), [&](TCofferFrame& f) {
                 out.emplace_back(ToUtf8(FramePath(f)), FrameObj{s.state, f.Handle()},
                                  f.FrameCount() > 0);
               });
               return out;
             });
           })
      // ---- explicit setters
      .def(
          "set_text",
          [](ContainerObj& s, const std::string& path, const std::string& text,
             const std::string& encoding) {
            const String t = Text(text);
            return SetAt(s.state, path, [&](TCofferFrame& f) {
              if (encoding == "utf-16") return f.SetText(t) != nullptr;
              if (encoding == "utf-8") return f.SetTextUTF8(t) != nullptr;
              if (encoding == "ansi") return f.SetTextANSI(t) != nullptr;
              Fail("Error", "unknown text encoding '" + encoding + "' (utf-16, utf-8, ansi)");
            });
          },
          py::arg("path"), py::arg("text"), py::arg("encoding") = "utf-16",
          "Stores text at path as UTF-16 (every code unit kept), \"utf-8\" or \"ansi\" (the ANSI "
          "code page) as encoding says; coffer.Error for another encoding. Missing frames on "
          "the path are created; a sealed frame stays compressed and encrypted "
          "(coffer.WrongKeyError, the frame unchanged, without the key). Answers the Frame; "
          "ValueError for a path that is not one. Example: box.set_text(\"Title\", \"Blue Train\", "
          "encoding=\"utf-8\")")
      .def(
          "set_url",
          [](ContainerObj& s, const std::string& path, const std::string& url) {
            return SetAt(s.state, path,
                         [&](TCofferFrame& f) { return f.SetURL(Text(url)) != nullptr; });
          },
          py::arg("path"), py::arg("url"),
          "Stores url at path as the URL kind (text that names a link). Missing frames on the "
          "path are created; a sealed frame stays compressed and encrypted "
          "(coffer.WrongKeyError, the frame unchanged, without the key). Answers the Frame; "
          "ValueError for a path that is not one. Example: box.set_url(\"Home\", "
          "\"https://example.org\")")
      .def(
          "set_float32",
          [](ContainerObj& s, const std::string& path, double v) {
            return SetAt(s.state, path, [&](TCofferFrame& f) {
              // Example: 0.1 reads back as 0.10000000149011612, the nearest 32-bit float.
              return f.SetFloat32(static_cast<float>(v)) != nullptr;
            });
          },
          py::arg("path"), py::arg("value"),
          "Stores value at path as a 32-bit float (rounded to its precision; box[path] = 4.5 "
          "stores 64 bits). Missing frames on the path are created; a sealed frame stays "
          "compressed and encrypted (coffer.WrongKeyError, the frame unchanged, without the "
          "key). Answers the Frame; ValueError for a path that is not one. Example: "
          "box.set_float32(\"Rating\", 4.5)")
      .def(
          "set_float64",
          [](ContainerObj& s, const std::string& path, double v) {
            return SetAt(s.state, path,
                         [&](TCofferFrame& f) { return f.SetFloat64(v) != nullptr; });
          },
          py::arg("path"), py::arg("value"),
          "Stores value at path as a 64-bit float, as box[path] = value does for a float. "
          "Missing frames on the path are created; a sealed frame stays compressed and "
          "encrypted (coffer.WrongKeyError, the frame unchanged, without the key). Answers the "
          "Frame; ValueError for a path that is not one. Example: box.set_float64(\"Rating\", "
          "4.5)")
      .def(
          "set_file_time",
          [](ContainerObj& s, const std::string& path, py::object when) {
            // Worked out before the lock because it reads Python objects. An int is taken as ticks
            // as it stands; anything else goes to TicksOf, so a naive datetime is refused there
            // and not read as UTC.
            const uint64_t ticks =
                py::isinstance<py::int_>(when) ? when.cast<uint64_t>() : TicksOf(when);
            return SetAt(s.state, path, [&](TCofferFrame& f) {
              return f.SetFileTime(static_cast<uint32_t>(ticks),
                                   static_cast<uint32_t>(ticks >> 32)) != nullptr;
            });
          },
          py::arg("path"), py::arg("when"),
          "Stores a UTC file time at path: an aware datetime (ValueError before 1601-01-01 "
          "UTC), or 100-ns ticks since 1601-01-01. Missing frames on the path are created; a "
          "sealed frame stays compressed and encrypted (coffer.WrongKeyError, the frame "
          "unchanged, without the key). Answers the Frame; ValueError for a path that is not "
          "one. Example: box.set_file_time(\"Saved\", datetime.now(timezone.utc))")
      .def(
          "set_comment",
          [](ContainerObj& s, const std::string& path, const std::string& comment,
             const std::string& language, const std::string& description) {
            // Checked before SetAt, so a code that is too long raises before any frame is created.
            const TLanguageID lang = LanguageOf(language);
            return SetAt(s.state, path, [&](TCofferFrame& f) {
              return f.SetComment(Text(comment), lang, Text(description)) != nullptr;
            });
          },
          py::arg("path"), py::arg("comment"), py::arg("language"), py::arg("description") = "",
          "Stores a comment at path: its text, a language code of up to 3 characters "
          "(ValueError for a longer one) and a description; it reads back as a "
          "TextWithLanguage. Missing frames on the path are created; a sealed frame stays "
          "compressed and encrypted (coffer.WrongKeyError, the frame unchanged, without the "
          "key). Answers the Frame; ValueError for a path that is not one. Example: "
          "box.set_comment(\"Note\", \"calm\", \"eng\")")
      .def(
          "set_file",
          [](ContainerObj& s, const std::string& path, const std::string& file,
             std::optional<std::string> name, const std::string& mime,
             const std::string& description) {
            // Settled here because basename is a Python call and the lock runs without the GIL.
            // Only None takes the file's own name; a name that is given, even an empty one, is
            // kept.
            const std::string shown =
                name ? *name
                     : py::str(Module("os.path").attr("basename")(file)).cast<std::string>();
            return SetAt(s.state, path, [&](TCofferFrame& f) {
              try {
                // The file is read inside the lock, so other threads on this container wait for
                // it. The catch words the failure with the file's name, since that and not the
                // frame's path is what went wrong.
                return f.SetGEOBFromFile(Text(file), Text(mime), Text(shown), Text(description)) !=
                       nullptr;
              } catch (const Exception& e) {
                Fail("Error", file + ": " + e.what());
              }
            });
          },
          py::arg("path"), py::arg("file"), py::arg("name") = py::none(),
          py::arg("mime") = "application/octet-stream", py::arg("description") = "",
          "Embeds the file at 'file' at path with its name (the file's own unless given), MIME "
          "type and description; coffer.Error when the file cannot be read. Missing frames on "
          "the path are created; a sealed frame stays compressed and encrypted "
          "(coffer.WrongKeyError, the frame unchanged, without the key). Answers the Frame; "
          "ValueError for a path that is not one. Example: box.set_file(\"Cover\", \"cover.jpg\", "
          "mime=\"image/jpeg\")")
      // ---- queries
      .def(
          "_filter",
          [](ContainerObj& s, const std::string& how, const std::string& item,
             const std::string& key, py::object lo, py::object hi,
             std::optional<std::string> within) {
            // Python values are taken apart before the lock.
            const bool range = !hi.is_none();
            // Only the variables that belong to how are filled below; the others stay 0 and are
            // not read.
            int64_t i0 = 0, i1 = 0;
            uint64_t u0 = 0, u1 = 0;
            double f0 = 0, f1 = 0;
            String text;
            // A hi of None asks for a match with lo alone, and the upper bound is then a 0 that
            // nobody looks at.
            if (how == "int") i0 = lo.cast<int64_t>(), i1 = range ? hi.cast<int64_t>() : 0;
            if (how == "uint") u0 = lo.cast<uint64_t>(), u1 = range ? hi.cast<uint64_t>() : 0;
            if (how == "float") f0 = lo.cast<double>(), f1 = range ? hi.cast<double>() : 0;
            if (how == "date") {
              // CalendarOf drops the time zone and whatever is below a millisecond, so the bounds
              // are plain clock times.
              f0 = DateTimeFromCalendar(CalendarOf(lo));
              f1 = range ? DateTimeFromCalendar(CalendarOf(hi)) : 0;
            }
            // The text searches know no range: a hi given with them is ignored.
            if (how == "str" || how == "contains") text = Text(lo.cast<std::string>());
            return Locked(*s.state, [&] {
              TCofferFramesBase& list = ListAt(Open(*s.state), within);
              const String i = Text(item), k = Text(key);
              ICofferFilter r;
              if (how == "int")
                r = range ? list.FilterByIntegerRange(i, k, i0, i1)
                          : list.FilterByInteger(i, k, i0);
              if (how == "uint")
                r = range ? list.FilterByUIntegerRange(i, k, u0, u1)
                          : list.FilterByUInteger(i, k, u0);
              if (how == "float")
                r = range ? list.FilterByFloatRange(i, k, f0, f1) : list.FilterByFloat(i, k, f0);
              if (how == "date")
                r = range ? list.FilterByDateRange(i, k, f0, f1) : list.FilterByDate(i, k, f0);
              if (how == "str") r = list.FilterByString(i, k, text);
              if (how == "contains") r = list.FilterByStringContains(i, k, text);
              // A how that matches none of the names above leaves r empty, and the answer is then
              // an empty list; _sort raises in that case.
              return r ? FramesOf(s.state, r->GetFrames()) : std::vector<FrameObj>{};
            });
          },
          py::arg("how"), py::arg("item"), py::arg("key"), py::arg("lo"),
          py::arg("hi") = py::none(), py::arg("within") = py::none())
      .def(
          "_sort",
          [](ContainerObj& s, const std::string& how, const std::string& key, bool ascending,
             std::optional<std::string> within) {
            return Locked(*s.state, [&] {
              TCofferFramesBase& list = ListAt(Open(*s.state), within);
              const String k = Text(key);
              ICofferFilter r;
              if (how == "str") r = list.SortByString(k, ascending);
              if (how == "int") r = list.SortByInteger(k, ascending);
              if (how == "uint") r = list.SortByIntegerU(k, ascending);
              if (how == "float") r = list.SortByFloat(k, ascending);
              if (how == "date") r = list.SortByDate(k, ascending);
              // A null r is taken to mean that how matched none of the five names.
              if (!r) Fail("Error", "unknown sort '" + how + "' (str, int, uint, float, date)");
              return FramesOf(s.state, r->GetFrames());
            });
          },
          py::arg("how"), py::arg("key"), py::arg("ascending") = true,
          py::arg("within") = py::none())
      // ---- transforms
      .def(
          "compress",
          [](ContainerObj& s, const std::vector<std::string>& paths) {
            ForFrames(s, paths, [](TCoffer&, TCofferFrame& f) {
              // Compress comes last in the chain, so only its own failure raises and the frames
              // that do not qualify are passed over. Encrypted ones are among these because
              // compression has to happen before encryption to be of use.
              if (!f.Compressed && !f.Encrypted && !f.Stream.IsEmpty() && !f.Compress()) {
                Fail("Error", ToUtf8(FramePath(f)) + ": compression failed");
              }
            });
          },
          py::arg("paths") = std::vector<std::string>{},
          "Compresses the frames at paths (every frame when none are given) with deflate; "
          "empty, encrypted and compressed frames are left as they are. Raises "
          "coffer.NotFoundError for a missing path before anything changes, coffer.Error when "
          "compression fails. Example: box.compress([\"Cover\"])")
      .def(
          "decompress",
          [](ContainerObj& s, const std::vector<std::string>& paths) {
            ForFrames(s, paths, [](TCoffer& box, TCofferFrame& f) {
              // What an encrypted frame stores is cipher text, whatever its Compressed flag says,
              // so it cannot be inflated until decrypt has been called.
              if (!f.Compressed || f.Encrypted) return;
              // A new budget for each frame: the limit holds for one payload at a time and not for
              // the sum of the batch.
              int64_t budget = box.MaxInflateSize;
              bool ok = false;
              try {
                ok = f.DeCompress(budget);
              } catch (const Exception&) {
                Fail("DamagedError", ToUtf8(FramePath(f)) + ": inflates past max_inflate_size");
              }
              if (!ok) Fail("DamagedError", ToUtf8(FramePath(f)) + ": damaged compressed payload");
            });
          },
          py::arg("paths") = std::vector<std::string>{},
          "Decompresses the compressed frames at paths (every frame when none are given), each "
          "within max_inflate_size; encrypted frames are left as they are. Raises "
          "coffer.NotFoundError for a missing path before anything changes, "
          "coffer.DamagedError for a damaged payload or one inflating past the limit. Example: "
          "box.decompress([\"Cover\"])")
      .def(
          "set_key",
          [](ContainerObj& s, py::object key, py::object keyFile,
             const std::optional<std::string>& method, bool lossyKey) {
            // Everything that can fail on a bad argument is done before the lock, so a refused key
            // leaves the old one in force.
            std::unique_ptr<TCofferKeyRing> keys = KeyOf(key, keyFile);
            // The method only sets the container's class; reads take each frame's own.
            std::unique_ptr<TCofferCryptBase> crypt;
            if (method) {
              // Checked only with a method: without one it is not known yet which class will take
              // the text key, so there is nothing to test it against.
              RequireKeptKey(*keys, MethodInfo(*method).GUID, lossyKey);
              crypt = keys->NewCrypt(*method);
            }
            Locked(*s.state, [&] {
              // Stands before the swap of the keys, so a closed container raises ClosedError with
              // the old key still in place. Without a method the container itself is not needed,
              // only the State.
              if (crypt) Open(*s.state).AssignCryptingClass(std::move(crypt));
              s.state->keys = std::move(keys);
              return 0;
            });
          },
          py::arg("key") = py::none(), py::arg("key_file") = py::none(),
          py::arg("method") = py::none(), py::arg("lossy_key") = false,
          "The key that encrypted values are read and rewritten with, whatever class each "
          "frame was encrypted with: bytes or a key file (used byte for byte), or str (UTF-8 "
          "for AES; DES and XOR take text in the ANSI code page and refuse a str they cannot "
          "keep whole unless lossy_key=True). ValueError for an unknown method, an empty key or "
          "both key and key_file. Example: box.set_key(key=b\"secret\")")
      .def(
          "encrypt",
          [](ContainerObj& s, const std::vector<std::string>& paths, py::object key,
             py::object keyFile, const std::string& method, bool lossyKey) {
            std::unique_ptr<TCofferKeyRing> keys = KeyOf(key, keyFile);
            const TCofferCryptClassInfo info = MethodInfo(method);
            RequireKeptKey(*keys, info.GUID, lossyKey);
            // crypt belongs to keys and does the work below, so keys must stay alive until
            // EncryptFrames has returned. own is a second object with the same key, which the
            // container takes over for itself.
            TCofferCryptBase* crypt = keys->CryptFor(method);
            std::unique_ptr<TCofferCryptBase> own = keys->NewCrypt(method);
            Locked(*s.state, [&] {
              TCoffer& box = Open(*s.state);
              RequireNoExports(*s.state);
              // Chosen before the first frame is changed. Frames already encrypted are passed
              // over, not encrypted a second time, and empty ones have nothing to encrypt.
              const std::vector<TCofferFrame*> due = FramesAt(
                  box, paths, [](TCofferFrame& f) { return !f.Encrypted && !f.Stream.IsEmpty(); });
              // The one crypt object serves every frame of the batch. The last callback gets an
              // index into due, which lets CheckCrypt name the path of the frame that failed.
              TCofferFramesBase::EncryptFrames(
                  due, [crypt](const TCofferFrame&) { return crypt; }, 0,
                  [&](size_t i, TCofferCryptResult result) { CheckCrypt(result, *due[i]); });
              box.AssignCryptingClass(std::move(own));
              // Takes the place of the container's former key. Frames that were encrypted earlier
              // under a different key need set_key with that key before they can be read again.
              s.state->keys = std::move(keys);
              return 0;
            });
          },
          py::arg("paths") = std::vector<std::string>{}, py::arg("key") = py::none(),
          py::arg("key_file") = py::none(), py::arg("method") = std::string(kDefaultCryptClassName),
          py::arg("lossy_key") = false,
          "Encrypts the frames at paths (every frame when none are given) on every core, with "
          "AES-256-GCM unless method names another class. The key is kept to read them. "
          "ValueError for an unknown method or a missing key, coffer.NotFoundError for a "
          "missing path. Example: box.encrypt(key=b\"secret\")")
      .def(
          "decrypt",
          [](ContainerObj& s, const std::vector<std::string>& paths, py::object key,
             py::object keyFile, const std::optional<std::string>& method, bool lossyKey) {
            std::unique_ptr<TCofferKeyRing> keys = KeyOf(key, keyFile);
            if (method) MethodInfo(*method);
            Locked(*s.state, [&] {
              TCoffer& box = Open(*s.state);
              RequireNoExports(*s.state);
              const std::vector<TCofferFrame*> due =
                  FramesAt(box, paths, [](TCofferFrame& f) { return f.Encrypted; });
              // Each frame with the class its record names; a method that differs is
              // refused before anything changes.
              std::map<const TCofferFrame*, TCofferCryptBase*> cryptOf;
              // First pass: finds the class for every frame and stops at the first one that has
              // none or names another method. A container may mix classes, so each frame gets its
              // own entry, all of them made from the same key.
              for (TCofferFrame* f : due) {
                std::string problem;
                TCofferCryptBase* crypt = keys->CryptToRead(*f, method.value_or(""), problem);
                if (!crypt) throw py::value_error(ToUtf8(FramePath(*f)) + ": " + problem);
                // Tested against the class that this frame names: a str that AES keeps whole may
                // still be refused because one frame in the list was encrypted with DES.
                RequireKeptKey(*keys, crypt->EncryptionIDGUID, lossyKey);
                cryptOf[f] = crypt;
              }
              // Second pass, over the same list that filled the map, so at() finds every frame.
              // The key given here is not stored in the State; the one from set_key or encrypt
              // stays in force.
              TCofferFramesBase::DecryptFrames(
                  due, [&cryptOf](const TCofferFrame& f) { return cryptOf.at(&f); }, 0,
                  [&](size_t i, TCofferCryptResult result) { CheckCrypt(result, *due[i]); });
              return 0;
            });
          },
          py::arg("paths") = std::vector<std::string>{}, py::arg("key") = py::none(),
          py::arg("key_file") = py::none(), py::arg("method") = py::none(),
          py::arg("lossy_key") = false,
          "Decrypts the encrypted frames at paths (every one when none are given) on every "
          "core, each with the class its record names; a method that differs is refused "
          "(ValueError). coffer.WrongKeyError for a wrong key. "
          "Example: box.decrypt(key=b\"secret\")")
      .def(
          "set_write_crc",
          [](ContainerObj& s, bool on) {
            Locked(*s.state, [&] {
              // Sets the flag of all frames at once, so it overrides what was set through a single
              // frame's write_crc before; one set afterwards holds again.
              Open(*s.state).SetWriteCRC32ForFrames(on);
              return 0;
            });
          },
          py::arg("on") = true,
          "Sets whether a save writes a CRC-32 for every frame (each frame's write_crc sets "
          "one). Example: box.set_write_crc(False)")
      .def(
          "verify", [](ContainerObj& s) { return Verify(s.state); },
          "Checks the container CRC, the frame records and every frame CRC and answers a "
          "VerifyReport (ok, container_crc, frames_with_crc, frames_without_crc, problems); "
          "raises coffer.ClosedError after close(). Example: assert box.verify().ok");
  // The integer setters and their ranges.
  DefIntSetter<int8_t>(cls, "set_int8", &TCofferFrame::SetInteger8,
                       "Stores the integer value at path as the int8 kind (-128 to 127; "
                       "ValueError outside). Missing frames on the path are created; a sealed "
                       "frame stays compressed and encrypted (coffer.WrongKeyError, the frame "
                       "unchanged, without the key). Answers the Frame; ValueError for a path "
                       "that is not one. Example: box.set_int8(\"Count\", 7)");
  // The limits that are enforced come from the C++ type in the angle brackets. The range in the
  // doc text is written by hand and has to be kept in step with it, as does the setter's member
  // function.
  DefIntSetter<uint8_t>(cls, "set_uint8", &TCofferFrame::SetIntegerU8,
                        "Stores the integer value at path as the uint8 kind (0 to 255; ValueError "
                        "outside). Missing frames on the path are created; a sealed frame stays "
                        "compressed and encrypted (coffer.WrongKeyError, the frame unchanged, "
                        "without the key). Answers the Frame; ValueError for a path that is not "
                        "one. Example: box.set_uint8(\"Count\", 7)");
  DefIntSetter<int16_t>(cls, "set_int16", &TCofferFrame::SetInteger16,
                        "Stores the integer value at path as the int16 kind (-32768 to 32767; "
                        "ValueError outside). Missing frames on the path are created; a sealed "
                        "frame stays compressed and encrypted (coffer.WrongKeyError, the frame "
                        "unchanged, without the key). Answers the Frame; ValueError for a path "
                        "that is not one. Example: box.set_int16(\"Album->Year\", 1957)");
  DefIntSetter<uint16_t>(cls, "set_uint16", &TCofferFrame::SetIntegerU16,
                         "Stores the integer value at path as the uint16 kind (0 to 65535; "
                         "ValueError outside). Missing frames on the path are created; a sealed "
                         "frame stays compressed and encrypted (coffer.WrongKeyError, the frame "
                         "unchanged, without the key). Answers the Frame; ValueError for a path "
                         "that is not one. Example: box.set_uint16(\"Count\", 7)");
  DefIntSetter<int32_t>(cls, "set_int32", &TCofferFrame::SetInteger32,
                        "Stores the integer value at path as the int32 kind (-2**31 to 2**31-1; "
                        "ValueError outside). Missing frames on the path are created; a sealed "
                        "frame stays compressed and encrypted (coffer.WrongKeyError, the frame "
                        "unchanged, without the key). Answers the Frame; ValueError for a path "
                        "that is not one. Example: box.set_int32(\"Count\", 7)");
  DefIntSetter<uint32_t>(cls, "set_uint32", &TCofferFrame::SetIntegerU32,
                         "Stores the integer value at path as the uint32 kind (0 to 2**32-1; "
                         "ValueError outside). Missing frames on the path are created; a sealed "
                         "frame stays compressed and encrypted (coffer.WrongKeyError, the frame "
                         "unchanged, without the key). Answers the Frame; ValueError for a path "
                         "that is not one. Example: box.set_uint32(\"Count\", 7)");
  // Keeps to the signed kind and refuses 2**63, where box[path] = value would move on to the
  // uint64 kind.
  DefIntSetter<int64_t>(cls, "set_int64", &TCofferFrame::SetInteger64,
                        "Stores the integer value at path as the int64 kind (-2**63 to 2**63-1; "
                        "ValueError outside). Missing frames on the path are created; a sealed "
                        "frame stays compressed and encrypted (coffer.WrongKeyError, the frame "
                        "unchanged, without the key). Answers the Frame; ValueError for a path "
                        "that is not one. Example: box.set_int64(\"Count\", 7)");
  // Stores small numbers unsigned as well: 7 becomes a uint64 here, but an int64 through box[path]
  // = 7. A negative number is refused with ValueError and does not wrap round.
  DefIntSetter<uint64_t>(cls, "set_uint64", &TCofferFrame::SetIntegerU64,
                         "Stores the integer value at path as the uint64 kind (0 to 2**64-1; "
                         "ValueError outside). Missing frames on the path are created; a sealed "
                         "frame stays compressed and encrypted (coffer.WrongKeyError, the frame "
                         "unchanged, without the key). Answers the Frame; ValueError for a path "
                         "that is not one. Example: box.set_uint64(\"Count\", 7)");
}
