// The simulated controllers: their Browse entries, features and text attributes, and each
// controller's change sequence, which is what the ServerContext counts.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "request.h"

namespace controller {

struct CSimulatedFeature {
    std::string name;
    Attributes attributes;
    bool timeOut = false;    // RegisterFeature answers carry TimeOut
    uint64_t changedAt = 0;  // sequence number of the last change, 0 = never changed
};

struct CController {
    std::string name;
    std::string type;
    std::string vmdId;
    std::string status;
    std::vector<CSimulatedFeature> features;
    uint64_t sequence = 0;
};

enum class ESetOutcome { kOk, kNoController, kNoFeature, kNoAttribute };

class CModel {
  public:
    explicit CModel(std::vector<CController> controllers);

    // Called with the controller and feature after every change, outside the model's lock.
    void SetListener(std::function<void(size_t, const std::string&)> listener);

    std::vector<CController> Snapshot() const;
    // Index of the controller a Connect names; TavixSlot names also match without their "#" part.
    std::optional<size_t> FindController(const std::string& name, const std::string& type) const;
    std::optional<size_t> FindControllerByName(const std::string& name) const;
    std::vector<CSimulatedFeature> Features(size_t controller) const;
    std::optional<CSimulatedFeature> GetFeature(size_t controller, const std::string& name) const;
    uint64_t Sequence(size_t controller) const;
    // Features among `names` changed after `since`, in model order, and the sequence they were
    // read at (one look, so no change falls between the two).
    std::vector<CSimulatedFeature> ChangedSince(size_t controller,
                                                const std::vector<std::string>& names,
                                                uint64_t since, uint64_t& sequence) const;
    // A write is a change even when the values stay the same. With `create`, unknown attributes
    // are added instead of refused.
    ESetOutcome Set(size_t controller, const std::string& feature, const Attributes& values,
                    bool create);

  private:
    // Callers hold the lock.
    const CSimulatedFeature* FindFeature(size_t controller, const std::string& name) const;
    CSimulatedFeature* FindFeature(size_t controller, const std::string& name);

    mutable std::mutex m_mutex;
    std::vector<CController> m_controllers;
    std::function<void(size_t, const std::string&)> m_listener;
};

// The value of the attribute called `name`, or nullptr.
const std::string* FindAttribute(const Attributes& attributes, const std::string& name);
std::string* FindAttribute(Attributes& attributes, const std::string& name);

// Every feature of the component's catalogue, with plausible attributes.
std::vector<CController> DefaultControllers();

}  // namespace controller
