// The module's process-wide tables (named locks and events, the connection gate, the settings)
// live on the heap, and no static destructor touches them: a host may leave main while a
// released connection's poller still finishes its last poll. Each table hands itself over here
// when it is first made; the module frees them all when it is unloaded with nothing of it alive,
// no thread of its own included.
#pragma once

#include <atomic>

class CProcessCleanup {
  public:
    // Keeps object until RunAll deletes it; returns object.
    template <class T>
    static T* Own(T* object) {
        Add(new CAction{[](void* owned) { delete static_cast<T*>(owned); }, object, nullptr});
        return object;
    }

    // Frees the newest first. Only for the module's last moment: nothing may use a table after.
    static void RunAll() {
        CAction* action = s_actions.exchange(nullptr);
        while (action != nullptr) {
            CAction* next = action->next;
            action->free(action->object);
            delete action;
            action = next;
        }
    }

    // A thread-local object of each thread of the module, made when the thread starts: until its
    // thread-local destructors run, ThreadsAlive says so, and on POSIX dlclose leaves the module
    // mapped (a thread-local destructor of the module is still to run), so no host unloads the
    // code that the thread still returns through. Windows knows more: see ModuleThreadsAlive.
    struct CThreadHold {
        CThreadHold() { ++s_threads; }
        ~CThreadHold() { --s_threads; }
    };
    static bool ThreadsAlive() { return s_threads.load() != 0; }

  private:
    struct CAction {
        void (*free)(void*);
        void* object;
        CAction* next;
    };

    static void Add(CAction* action) {
        action->next = s_actions.load();
        while (!s_actions.compare_exchange_weak(action->next, action)) {
        }
    }

    // Constant-initialised and trivially destroyed, so it is there before any table and after.
    static inline std::atomic<CAction*> s_actions{nullptr};
    static inline std::atomic<int> s_threads{0};
};
