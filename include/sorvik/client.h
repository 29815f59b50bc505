// The C++ client library: Sorvik's controllers with UTF-8 strings in and out, owners for
// everything, failures as sorvik::Error, and callbacks that get plain values. It reaches the
// component only through its public interfaces, as any host does: on POSIX through the runtime
// (the registration, or a module file given by path), on Windows through COM.
//
// Threads: every object may be used from any thread. The library's threads are one executor per
// Plc, however many connections and sessions it carries (see PlcOptions). Callbacks (changes, a
// lost controller) run on its callback threads, one at a time and in order per connection or
// session, never inside a call into the component, so they may call anything here, the removal
// of their own subscription included. They must not throw. A host that initialises COM itself
// does so multithreaded.
#pragma once

#include <sorvik/efp_error.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

struct IPLC;
struct IFeature;

namespace sorvik {

// The component's result codes (the small numbers 0..18) as error codes: message() is
// EfpErrorText. EFP_ERROR enumerators compare equal to them (e.code() == EFP_PARAM_INVALID).
const std::error_category& ResultCategory() noexcept;
// HRESULTs of the COM layer: the module cannot be loaded or the object not created, or a method
// failed without a result code of its own.
const std::error_category& HresultCategory() noexcept;
// A code's name for logs and payloads: "EFP_CONNECTION_FAILURE" (or "result code 99" outside the
// codes), "HRESULT 0x80040154"; no error is EFP_SUCCESS; any other category gives its name and
// the value, "generic 111".
std::string NameOf(std::error_code code);

class Error : public std::system_error {
  public:
    // what is the operation, e.g. "Get LED".
    Error(std::error_code code, const std::string& what);
    // NameOf(code()).
    std::string Name() const;
    // what as given, without the code's message: for a host that words the failure itself.
    const char* Operation() const noexcept { return m_operation.what(); }

  private:
    std::runtime_error m_operation;  // copies without throwing, as an exception must
};

// One attribute of a feature. Lists of them keep the controller's order; names may repeat.
struct Attribute {
    std::string name;
    std::string value;
    bool operator==(const Attribute&) const = default;
};
using Attributes = std::vector<Attribute>;

// The value of the first attribute called name; none when there is none.
std::optional<std::string> ValueOf(const Attributes& attributes, std::string_view name);

// A controller as Browse lists it: path is "address\name\type", cut into its three parts.
// From Discover, path's host is networkAddress, the address the controller answered from, so
// that the path connects from any process; announced keeps the name it announced (the host of
// the component's own path, which only the discovering PLC object resolves). Browse leaves
// both empty.
struct ControllerInfo {
    std::string path;
    std::string address;
    std::string name;
    std::string type;
    std::string status;
    std::string announced;
    std::string networkAddress;
};

// A feature that the controller offered at Connect, with its attribute names.
struct FeatureInfo {
    std::string name;
    std::vector<std::string> attributes;
};

// A change of a watched feature, or its first values right after the registration.
struct Change {
    std::string feature;
    std::int32_t id = 0;  // the registration's number
    Attributes attributes;
};

using ChangeCallback = std::function<void(const Change&)>;
// The code of the poll that failed last.
using LostCallback = std::function<void(std::error_code)>;

namespace detail {
class CDispatcher;
class Registration;
class PlcCore;
class ConnectionCore;
class SessionCore;
}  // namespace detail

// One registration with the component, removed when the subscription goes. Once Cancel() or
// the destructor has returned, its callback is not called again; a callback that is running
// meanwhile on another thread is waited for (so do not hold a lock that the callback takes).
class Subscription {
  public:
    Subscription();
    ~Subscription();
    Subscription(Subscription&&) noexcept;
    Subscription& operator=(Subscription&&) noexcept;

    explicit operator bool() const { return m_registration != nullptr; }
    // Removes the registration now; throws the Error of the unregistration, which the
    // destructor drops.
    void Cancel();

  private:
    friend class Connection;
    friend class Session;
    explicit Subscription(std::unique_ptr<detail::Registration> registration);
    std::unique_ptr<detail::Registration> m_registration;
};

// One open connection to one controller; copies share it. It is closed (its registrations
// removed at the controller, then a Disconnect) when the last copy and subscription are gone.
class Connection {
  public:
    // The controller path that was connected.
    const std::string& Path() const;
    const std::vector<FeatureInfo>& Features() const;

    // All attributes of a feature, or those the filter names (with a value where the feature
    // needs one to be read, e.g. {{"Language", "ENGLISH"}}).
    Attributes Get(std::string_view feature, const Attributes& filter = {}) const;
    void Set(std::string_view feature, const Attributes& attributes) const;
    // The callback gets the feature's first values soon after, then every change.
    Subscription Watch(std::string_view feature, ChangeCallback callback) const;
    // The callback is told once when the component gives up on the controller; the connection
    // is closed then.
    Subscription OnLost(LostCallback callback) const;

    // The component's own interface, for what this library does not offer; still owned here.
    IFeature* Raw() const;

  private:
    friend class Plc;
    friend class Session;
    explicit Connection(std::shared_ptr<detail::ConnectionCore> core);
    std::shared_ptr<detail::ConnectionCore> m_core;
};

// How a Plc is had, and the executor that comes with it: a timer thread for the sessions' waits,
// workers for the calls that may wait on a controller (a session's attempts to connect, its
// registrations at a restoration and read-backs, the releases nobody waits for, a WorkQueue's
// jobs), and callback threads. A controller that does not answer holds a worker for as long as
// the component waits for it, so a host of many controllers that may hang gives more workers.
struct PlcOptions {
    std::string module;  // the module file; empty: the registered module
    unsigned workers = 8;
    unsigned callbackThreads = 2;
};

// Sorvik's entry object; copies share it. The module stays loaded while anything made from it
// lives, and after that until its pollers are done: a released connection's poller finishes its
// last poll a moment later (its send retries, when the controller is gone). A host that ends
// meanwhile ends that poll too; one that wants to leave cleanly waits until DllCanUnloadNow
// says the module is unused.
class Plc {
  public:
    // From the registered module (ProgID "Sorvik.IPLC").
    static Plc Registered();
    // From the module file at path, without its registration.
    static Plc FromModule(const std::string& path);
    static Plc Open(const PlcOptions& options);

    // The controllers of the hosts ([protocol://]host[:port][/page]); none: the local host. A port
    // in a name stays in the controller path, but every request goes to the Port_New setting.
    std::vector<ControllerInfo> Browse(const std::vector<std::string>& hosts = {}) const;
    // The controllers that answer the network discovery (5 s or more); the Browses of one
    // PLC object wait for it. A name announced twice stands for the first one's address, as in
    // the component.
    std::vector<ControllerInfo> Discover() const;
    // target is a controller path as Browse gives it, or the bare name of a controller on the
    // local host, which is looked up by a Browse.
    Connection Connect(const std::string& target) const;

    IPLC* Raw() const;

  private:
    friend class Session;
    friend class WorkQueue;
    friend class detail::SessionCore;
    explicit Plc(std::shared_ptr<detail::PlcCore> core);
    std::string ResolvedPath(const std::string& target) const;
    std::shared_ptr<detail::PlcCore> m_core;
};

// Jobs of one host object, run one at a time and in order on the Plc's workers, beside the
// sessions' own work: a host's calls to one controller, and its periodic reads, without a thread
// of its own. Ending the queue (its destructor) drops the jobs not begun and never waits for the
// one under way, so a job holds what it uses by shared ownership and finds out by itself that
// its host has gone. What a job throws is dropped.
class WorkQueue {
  public:
    explicit WorkQueue(const Plc& plc);
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    void Post(std::function<void()> job) const;
    // Queued once delay has passed, unless the queue has ended by then.
    void PostAfter(std::chrono::milliseconds delay, std::function<void()> job) const;

  private:
    std::shared_ptr<detail::PlcCore> m_plc;
    std::shared_ptr<detail::CDispatcher> m_queue;
    std::uint64_t m_token;
};

// How long a Session waits before each attempt to reconnect: first, then factor times longer
// each time up to most, each wait drawn within ±jitter (a fraction) of that. The defaults try a
// lost controller again within about two seconds of its return, and a dead one once a second.
struct Backoff {
    std::chrono::milliseconds first{500};
    double factor = 2.0;
    std::chrono::milliseconds most{1000};
    double jitter = 0.2;
    unsigned maxAttempts = 0;  // after that many failed attempts it gives up; 0: never
};

enum class SessionState { kConnected, kLost, kReconnecting, kRestored, kGaveUp };

// How a Session begins. kOrThrow: the constructor connects and throws when it cannot.
// kWhenReachable: the constructor returns at once in kReconnecting (its first attempt right
// away, later ones after the backoff's waits), and kConnected follows when the controller
// answers; a target that cannot be resolved yet is tried again the same way.
enum class SessionStart { kOrThrow, kWhenReachable };

// A state change of a Session, and its state now.
struct SessionEvent {
    SessionState state = SessionState::kConnected;
    // kLost: why; kReconnecting: why the attempt before failed (none before the first);
    // kGaveUp: why the last attempt failed.
    std::error_code code;
    unsigned attempt = 0;                // kReconnecting, kGaveUp: 1 for the first
    std::chrono::milliseconds delay{0};  // kReconnecting: the wait before this attempt
};

using StateCallback = std::function<void(const SessionEvent&)>;

// Keeps one controller connected for as long as it lives. When the controller is lost (the
// component gives up polling it, or a call fails with EFP_CONNECTION_FAILURE) it reconnects
// after the backoff's waits, registers every watch again and delivers their first values again,
// after the kRestored event, so that a host never misses the state after an outage.
// The component drops a change that comes while a watch registers; after registrations the
// session reads the watched features back and delivers what differs from what it delivered.
//
// Calls fail with EFP_CONNECTION_FAILURE while the controller is lost or not yet connected,
// and so does a call whose exchange failed (the component's code for a failed exchange). A
// controller that restarted before the session noticed no longer knows the connection: it
// refuses calls with the method's own code (EFP_SET_FEATURE_FAILED for a Set, as for a refused
// write) until the session's next poll finds the loss. A Set is never repeated: one that failed
// with EFP_CONNECTION_FAILURE may have been applied all the same (the controller may have taken
// it before the answer was lost), so the caller decides. Watches may be added and
// removed from any thread, callbacks included; all callbacks (changes and state events) run one at
// a time, in order, on the Plc's callback threads. The session owns no thread: its attempts,
// registrations at a restoration and read-backs run on the Plc's workers, its waits on its timer.
//
// Ending never waits on the network: destroying a session, or a Subscription of its watches,
// returns at once whatever the controller does (gone, hung, slow). What must still reach the
// controller (the unregistration, the connection's release, which removes its registrations
// and says Disconnect) finishes on the Plc's workers, holding the module loaded until it
// is done; each of its exchanges ends after the component's send retries (SendRetries,
// SendRetryPause, ReceiveTimeout). A process that exits meanwhile ends that work with it.
// Subscription::Cancel() still waits for the unregistration, since it reports its Error.
class Session {
  public:
    // Connects to target (as Plc::Connect does) and throws its Error; with kWhenReachable see
    // SessionStart. onState gets kConnected first (kReconnecting first with kWhenReachable).
    Session(const Plc& plc, std::string target, StateCallback onState = {}, Backoff backoff = {},
            SessionStart start = SessionStart::kOrThrow);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    SessionEvent State() const;
    // Of the connection now; empty while the controller is lost.
    std::vector<FeatureInfo> Features() const;

    Attributes Get(std::string_view feature, const Attributes& filter = {}) const;
    void Set(std::string_view feature, const Attributes& attributes) const;
    // Registered now when the controller is connected (and refused as Connection::Watch is),
    // else at the restoration; it stays across outages.
    Subscription Watch(std::string_view feature, ChangeCallback callback) const;

  private:
    std::shared_ptr<detail::SessionCore> m_core;
};

}  // namespace sorvik

std::error_code make_error_code(EFP_ERROR e) noexcept;

template <>
struct std::is_error_code_enum<EFP_ERROR> : std::true_type {};
