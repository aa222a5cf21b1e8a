// The acceptor of a table: the holder of the table connected to an input (a port, a referenced
// or filtered table) that keeps up to five handlers subscribed to the table's events and moves
// the subscriptions along whenever another table is connected.
//
//     class TView {
//       TQZDataSourceAcceptor fAcceptor{{.OnDataChange = MakeNotifyMethod<&TView::Refresh>(this),
//                                        .OnChange = MakeNotifyMethod<&TView::Rebuild>(this)}};
//       ...
//     };
//     fAcceptor.SetDataSource(table);   // Refresh on the table's OnDataChange, Rebuild now and
//                                       // on its OnChange
//
// A handler is a method (core/events/delegates.h) wrapped into a notify delegate; the acceptor
// keeps the delegate and the cookie of its subscription to the connection point of the same
// name of the connected table. The subscriptions end when another table (or none) is connected
// and when the acceptor is destroyed; once either has returned, no handler of the old
// subscriptions runs again (outside a call of one of them). The method's object is not
// referenced: it must outlive the acceptor, as it does when the acceptor is its field.
//
// Enabled gates only the change call of SetDataSource (SourceChanged); the subscriptions to
// the connected table's events call their handlers whether the acceptor is enabled or not.
//
// One thread at a time uses an acceptor.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/object.h"
#include "core/events/delegates.h"
#include "data/data_intf.h"
#include "data/extensions/notify_subscriptions.h"

namespace qz {

// Holds a table weakly (no reference count: the caller keeps the table alive) or strongly.
// A plain object with one owner; strong by default.
class TQZDataSourceReferenceContainer {
 public:
  TQZDataSourceReferenceContainer() noexcept = default;
  TQZDataSourceReferenceContainer(const TQZDataSourceReferenceContainer&) = delete;
  TQZDataSourceReferenceContainer& operator=(const TQZDataSourceReferenceContainer&) = delete;
  // Gives back a strong reference.
  virtual ~TQZDataSourceReferenceContainer();

  IQZDataSource* Source() const noexcept { return fSource; }
  bool Weak() const noexcept { return fWeak; }
  // Switches the holding: to weak gives the reference back and keeps the pointer, to strong
  // takes a reference; nothing when the holding does not change.
  void SetWeak(bool weak) noexcept;

 protected:
  // Stores source with the current holding, releasing a strongly held old one.
  void StoreSource(IQZDataSource* source) noexcept;
  void ClearSource() noexcept;

 private:
  // Typed, so that a weakly held table that is gone is never cast (only compared).
  IQZDataSource* fSource = nullptr;
  bool fWeak = false;
};

// An acceptor clears its table reference when destroyed.
class TQZCustomDataSourceAcceptor : public TQZDataSourceReferenceContainer {
 public:
  TQZCustomDataSourceAcceptor() noexcept = default;
  ~TQZCustomDataSourceAcceptor() override;
};

// The five events an acceptor follows, in the order of its handler slots.
enum TQZDataSourceAcceptorEvent : uint8_t {
  daeBeforeClose = 0,
  daeAfterOpen = 1,
  daeOnStateChange = 2,
  daeOnDataChange = 3,
  daeOnChange = 4,
};
inline constexpr int kDataSourceAcceptorEventCount = 5;

// The handler methods of an acceptor; an empty method leaves its event unhandled.
struct TQZDataSourceAcceptorHandlers {
  TQZNotifyMethod BeforeClose{};
  TQZNotifyMethod AfterOpen{};
  TQZNotifyMethod OnStateChange{};
  TQZNotifyMethod OnDataChange{};
  TQZNotifyMethod OnChange{};
};

class TQZDataSourceAcceptor : public TQZCustomDataSourceAcceptor {
 public:
  // Called with the new table before SetDataSource changes anything; a raise leaves the
  // acceptor as it was.
  using TSourceCallback = std::function<void(IQZDataSource* source)>;

  explicit TQZDataSourceAcceptor(const TQZDataSourceAcceptorHandlers& handlers = {},
                                 bool enabled = true);
  // Ends the subscriptions, then the base gives the table back.
  ~TQZDataSourceAcceptor() override;

  // The connected table; nil for a nil acceptor.
  static Ref<IQZDataSource> GetDataSource(const TQZDataSourceReferenceContainer* acceptor);
  Ref<IQZDataSource> GetDataSource() const { return GetDataSource(this); }

  // Connects source (nil disconnects): false when it is the connected table already (nothing
  // is called then). Otherwise callback with the new table, the old subscriptions end, the
  // table is stored (with the current holding), the handlers subscribe to it, SourceChanged;
  // true.
  bool SetDataSource(IQZDataSource* source, const TSourceCallback& callback = {});

  bool Enabled() const noexcept { return fEnabled; }
  void SetEnabled(bool value) noexcept { fEnabled = value; }

  // The handler of event: nothing when its delegate wraps method already; otherwise the old
  // subscription ends and method (an empty one leaves the event unhandled) is wrapped into a
  // new delegate, subscribed at once when a table is connected.
  void SetHandler(TQZDataSourceAcceptorEvent event, TQZNotifyMethod method);
  TQZNotifyMethod Handler(TQZDataSourceAcceptorEvent event) const noexcept;
  void SetBeforeClose(TQZNotifyMethod m) { SetHandler(daeBeforeClose, m); }
  void SetAfterOpen(TQZNotifyMethod m) { SetHandler(daeAfterOpen, m); }
  void SetOnStateChange(TQZNotifyMethod m) { SetHandler(daeOnStateChange, m); }
  void SetOnDataChange(TQZNotifyMethod m) { SetHandler(daeOnDataChange, m); }
  void SetOnChange(TQZNotifyMethod m) { SetHandler(daeOnChange, m); }
  // Whether the handler of event has a live subscription.
  bool IsAdvised(TQZDataSourceAcceptorEvent event) const noexcept;

  // Ends the five subscriptions (the cookies are released).
  virtual void UnadviseAll();
  // Subscribes every set handler to the connection point of the same name of the connected
  // table and keeps its cookie.
  virtual void AdviseAll();
  // Nothing unless Enabled; otherwise the OnChange handler when it is set, else the
  // OnStateChange handler when that is set.
  virtual void SourceChanged();

 private:
  // The connection point of the event of a slot on the connected table.
  Ref<IQZNotifyDelegateConnectionPoint> PointOf(int32_t slot) const;

  TQZNotifySubscriptions fHandlers{kDataSourceAcceptorEventCount};
  bool fEnabled = true;
};

// The connection point of the acceptor event of source (nil for a nil source).
Ref<IQZNotifyDelegateConnectionPoint> DataSourceEventPoint(IQZDataSource* source,
                                                           TQZDataSourceAcceptorEvent event);

}  // namespace qz
