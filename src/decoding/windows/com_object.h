#ifndef PULSOR_DECODING_WINDOWS_COM_OBJECT_H
#define PULSOR_DECODING_WINDOWS_COM_OBJECT_H

// IUnknown written once, for the renderer's objects and the Windows tests' fakes: a COM
// object names the interfaces it answers and how it lives, and QueryInterface, AddRef and
// Release follow from that; and one enumerator for lists of pins or media types.
//
//   class Renderer final : public ComObject<Renderer, HeapLifetime, IBaseFilter, IMediaSeeking> { ... };
//
// Interface identifiers come from __uuidof (mingw-w64 declares them for the system's
// interfaces; ours are declared with __CRT_UUID_DECL beside the interface).

#include <unknwn.h>
#include <strmif.h>

#include <atomic>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "decoding/windows/com_ptr.h"

// COM objects are destroyed by their own Release, never through an interface pointer: their
// interfaces have no virtual destructor by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace pulsor::decoding {

// The interfaces an interface derives from (besides IUnknown) that an object implementing
// it answers too, as pointer types.
template <class Interface>
struct ComBases {
  using type = std::tuple<>;
};
template <>
struct ComBases<IMediaFilter> {
  using type = std::tuple<IPersist*>;
};
template <>
struct ComBases<IBaseFilter> {
  using type = std::tuple<IMediaFilter*, IPersist*>;
};

// How an object lives:
struct HeapLifetime {};   // made with new, deleted by its last Release
struct FixedLifetime {};  // counted, never deleted: its storage is its owner's (a member, a static, the stack)
struct OwnerLifetime {};  // a part of another object (a filter's pin), counted as that object is: Derived::Owner()

template <class Derived, class Lifetime, class First, class... Rest>
class ComObject : public First, public Rest... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = Find(iid);
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    if constexpr (std::is_same_v<Lifetime, OwnerLifetime>) {
      return static_cast<Derived*>(this)->Owner().AddRef();
    } else {
      return static_cast<ULONG>(++references_);
    }
  }
  ULONG STDMETHODCALLTYPE Release() override {
    if constexpr (std::is_same_v<Lifetime, OwnerLifetime>) {
      return static_cast<Derived*>(this)->Owner().Release();
    } else {
      const LONG left = --references_;
      if constexpr (std::is_same_v<Lifetime, HeapLifetime>) {
        if (left == 0) delete static_cast<Derived*>(this);
      }
      return static_cast<ULONG>(left);
    }
  }

  // The references held now (not for OwnerLifetime, whose count is the owner's).
  LONG References() const { return references_.load(); }
  IUnknown* Identity() { return static_cast<First*>(this); }

  // Derived may hide this to refuse an interface it names at times (a seeking interface only
  // while it has something to seek).
  bool Offers(REFIID) const { return true; }

 protected:
  ComObject() = default;
  ~ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

 private:
  template <class Interface>
  static bool Names(REFIID iid) {
    if (IsEqualIID(iid, __uuidof(Interface))) return true;
    return std::apply(
        [&iid](auto... base) { return (IsEqualIID(iid, __uuidof(std::remove_pointer_t<decltype(base)>)) || ... || false); },
        typename ComBases<Interface>::type{});
  }

  void* Find(REFIID iid) {
    // IUnknown is the first interface's: the object's one identity.
    if (IsEqualIID(iid, IID_IUnknown)) return static_cast<First*>(this);
    if (!static_cast<const Derived*>(this)->Offers(iid)) return nullptr;
    if (Names<First>(iid)) return static_cast<First*>(this);
    void* found = nullptr;
    ((found == nullptr && Names<Rest>(iid) ? (found = static_cast<Rest*>(this)) : nullptr), ...);
    return found;
  }

  std::atomic<LONG> references_{1};
};

// An enumerator (IEnumPins, IEnumMediaTypes) over a list of items it holds: Next hands out
// Hand(item) for each (an AddRef'd pointer, a copy the caller frees), S_OK when it gave as
// many as asked and S_FALSE when fewer; Skip, Reset and Clone keep their own position.
template <class Enum, class Item, class Held, Item (*Hand)(const Held&)>
class ComEnumerator final : public ComObject<ComEnumerator<Enum, Item, Held, Hand>, HeapLifetime, Enum> {
 public:
  // Null when memory runs out.
  static Enum* Create(std::vector<Held> items, ULONG position = 0) {
    try {
      return new ComEnumerator(std::move(items), position);
    } catch (...) {
      return nullptr;
    }
  }

  HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* items, ULONG* fetched) override {
    if (items == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    ULONG n = 0;
    while (n < count && position_ < items_.size()) {
      Item item = Hand(items_[position_]);
      if (item == nullptr) break;  // no memory for its copy
      items[n++] = item;
      ++position_;
    }
    if (fetched != nullptr) *fetched = n;
    if (n < count && position_ < items_.size()) return E_OUTOFMEMORY;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    const size_t left = items_.size() - position_;
    position_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(Enum** clone) override {
    if (clone == nullptr) return E_POINTER;
    *clone = Create(items_, static_cast<ULONG>(position_));
    return *clone != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ComEnumerator(std::vector<Held> items, ULONG position) : items_(std::move(items)), position_(position) {
    if (position_ > items_.size()) position_ = items_.size();
  }

  std::vector<Held> items_;
  size_t position_;
};

// A pin handed out by an enumerator: a reference of its own.
inline IPin* HandPin(const ComPtr<IPin>& pin) {
  pin->AddRef();
  return pin.Get();
}
using PinEnumerator = ComEnumerator<IEnumPins, IPin*, ComPtr<IPin>, &HandPin>;

}  // namespace pulsor::decoding

#pragma GCC diagnostic pop

#endif
