// The COM base written once for the renderer and the test fakes: what QueryInterface answers
// (every interface named, their bases, IUnknown as the object's one identity, nothing else),
// the reference counts of each way an object lives, and the enumerator's positions.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "decoding/windows/com_object.h"

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct IFirstProbe : public IUnknown {
  virtual int STDMETHODCALLTYPE First() = 0;
};
struct IDerivedProbe : public IFirstProbe {
  virtual int STDMETHODCALLTYPE Derived() = 0;
};
struct ISecondProbe : public IUnknown {
  virtual int STDMETHODCALLTYPE Second() = 0;
};
struct INeverProbe : public IUnknown {};
__CRT_UUID_DECL(IFirstProbe, 0x5e1f0001, 0x2222, 0x4b4b, 0x91, 0, 0, 0, 0, 0, 0, 1)
__CRT_UUID_DECL(IDerivedProbe, 0x5e1f0002, 0x2222, 0x4b4b, 0x91, 0, 0, 0, 0, 0, 0, 2)
__CRT_UUID_DECL(ISecondProbe, 0x5e1f0003, 0x2222, 0x4b4b, 0x91, 0, 0, 0, 0, 0, 0, 3)
__CRT_UUID_DECL(INeverProbe, 0x5e1f0004, 0x2222, 0x4b4b, 0x91, 0, 0, 0, 0, 0, 0, 4)

namespace pulsor::decoding {
template <>
struct ComBases<IDerivedProbe> {
  using type = std::tuple<IFirstProbe*>;
};
}  // namespace pulsor::decoding

namespace pulsor {
namespace {

using decoding::ComObject;
using decoding::ComPtr;

template <class Lifetime>
class Probe final : public ComObject<Probe<Lifetime>, Lifetime, IDerivedProbe, ISecondProbe> {
 public:
  explicit Probe(int* destroyed = nullptr, bool offersSecond = true) : destroyed_(destroyed), offersSecond_(offersSecond) {}
  ~Probe() {
    if (destroyed_ != nullptr) ++*destroyed_;
  }
  int STDMETHODCALLTYPE First() override { return 1; }
  int STDMETHODCALLTYPE Derived() override { return 2; }
  int STDMETHODCALLTYPE Second() override { return 3; }
  bool Offers(REFIID iid) const { return offersSecond_ || !IsEqualIID(iid, __uuidof(ISecondProbe)); }

 private:
  int* destroyed_;
  bool offersSecond_;
};

// A part of a Probe: its own interfaces, its owner's count.
class Part final : public ComObject<Part, decoding::OwnerLifetime, IFirstProbe> {
 public:
  explicit Part(IUnknown& owner) : owner_(owner) {}
  int STDMETHODCALLTYPE First() override { return 4; }
  IUnknown& Owner() { return owner_; }

 private:
  IUnknown& owner_;
};

void* Ask(IUnknown* object, REFIID iid, HRESULT expected) {
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->QueryInterface(iid, &out), expected);
  return out;
}

TEST(ComObject, QueryInterfaceAnswersWhatTheObjectNames) {
  int destroyed = 0;
  auto* probe = new Probe<decoding::HeapLifetime>(&destroyed);
  IUnknown* identity = probe->Identity();
  EXPECT_EQ(identity, static_cast<IUnknown*>(static_cast<IDerivedProbe*>(probe)));
  // Each named interface and the base it derives from, the right pointer for each.
  EXPECT_EQ(Ask(identity, __uuidof(IDerivedProbe), S_OK), static_cast<IDerivedProbe*>(probe));
  EXPECT_EQ(Ask(identity, __uuidof(IFirstProbe), S_OK), static_cast<IFirstProbe*>(probe));
  auto* second = static_cast<ISecondProbe*>(Ask(identity, __uuidof(ISecondProbe), S_OK));
  EXPECT_EQ(second, static_cast<ISecondProbe*>(probe));
  EXPECT_EQ(second->Second(), 3);
  // IUnknown from any interface is the one identity.
  EXPECT_EQ(Ask(second, IID_IUnknown, S_OK), identity);
  EXPECT_EQ(probe->References(), 5);
  // Nothing else, the out pointer nulled; no pointer to write to.
  EXPECT_EQ(Ask(identity, __uuidof(INeverProbe), E_NOINTERFACE), nullptr);
  EXPECT_EQ(Ask(identity, IID_IPin, E_NOINTERFACE), nullptr);
  EXPECT_EQ(identity->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(probe->References(), 5);
  // The last Release deletes it, and not before.
  for (ULONG left = 4; left > 0; --left) EXPECT_EQ(identity->Release(), left);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(identity->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
}

TEST(ComObject, OffersRefusesAndTheOtherLifetimesNeverDelete) {
  int destroyed = 0;
  {
    Probe<decoding::FixedLifetime> fixed(&destroyed, false);
    EXPECT_EQ(Ask(fixed.Identity(), __uuidof(ISecondProbe), E_NOINTERFACE), nullptr);
    EXPECT_EQ(Ask(fixed.Identity(), __uuidof(IFirstProbe), S_OK), static_cast<IFirstProbe*>(&fixed));
    EXPECT_EQ(fixed.Release(), 1u);
    EXPECT_EQ(fixed.Release(), 0u);  // counted down, still alive: its storage is the stack's
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(fixed.AddRef(), 1u);

    Part part(*fixed.Identity());
    EXPECT_EQ(part.AddRef(), 2u);  // the owner's count
    EXPECT_EQ(fixed.References(), 2);
    EXPECT_EQ(Ask(part.Identity(), __uuidof(IFirstProbe), S_OK), static_cast<IFirstProbe*>(&part));
    EXPECT_EQ(fixed.References(), 3);
    EXPECT_EQ(part.Release(), 2u);
    EXPECT_EQ(part.Release(), 1u);
  }
  EXPECT_EQ(destroyed, 1);  // by its scope only
}

// A pin that counts its references, for the enumerator.
class CountedPin final : public ComObject<CountedPin, decoding::FixedLifetime, IPin> {
 public:
  HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Disconnect() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }
};

TEST(ComEnumerator, HandsOutEachItemOnceFromItsPosition) {
  CountedPin pins[3];
  std::vector<ComPtr<IPin>> held;
  for (CountedPin& pin : pins) held.push_back(ComPtr<IPin>::Share(&pin));
  IEnumPins* raw = decoding::PinEnumerator::Create(held);
  ASSERT_NE(raw, nullptr);
  ComPtr<IEnumPins> list = ComPtr<IEnumPins>::Adopt(raw);
  IPin* got[4] = {};
  ULONG fetched = 99;
  EXPECT_EQ(list->Next(2, got, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(got[0], &pins[0]);
  EXPECT_EQ(got[1], &pins[1]);
  EXPECT_EQ(pins[0].References(), 4);  // its own, the test's list, the enumerator's, the one handed out
  ComPtr<IEnumPins> clone;
  EXPECT_EQ(list->Clone(clone.Put()), S_OK);  // from the same position
  EXPECT_EQ(list->Next(4, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(got[0], &pins[2]);
  EXPECT_EQ(list->Next(1, got, nullptr), S_FALSE);  // at the end; one may go without a count
  EXPECT_EQ(list->Next(2, got, nullptr), E_POINTER);
  EXPECT_EQ(list->Next(1, nullptr, &fetched), E_POINTER);
  EXPECT_EQ(clone->Next(1, got + 3, &fetched), S_OK);
  EXPECT_EQ(got[3], &pins[2]);
  EXPECT_EQ(list->Reset(), S_OK);
  EXPECT_EQ(list->Skip(2), S_OK);
  EXPECT_EQ(list->Skip(2), S_FALSE);  // one was left
  EXPECT_EQ(list->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(Ask(list.Get(), IID_IEnumPins, S_OK), list.Get());
  list->Release();
  // Every reference handed out given back, and the lists gone: only the test's own are left.
  for (IPin* pin : {&pins[0], &pins[1], &pins[2], &pins[2]}) pin->Release();
  list.Reset();
  clone.Reset();
  held.clear();
  for (const CountedPin& pin : pins) EXPECT_EQ(pin.References(), 1);

  ComPtr<IEnumPins> empty = ComPtr<IEnumPins>::Adopt(decoding::PinEnumerator::Create({}));
  EXPECT_EQ(empty->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(empty->Next(0, got, nullptr), S_OK);
}

}  // namespace
}  // namespace pulsor
