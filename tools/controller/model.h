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

struct Feature {
    std::string name;
    Attributes attributes;
    bool time_out = false;    // RegisterFeature answers carry TimeOut
    uint64_t changed_at = 0;  // sequence number of the last change, 0 = never changed
};

struct Controller {
    std::string name;
    std::string type;
    std::string vmd_id;
    std::string status;
    std::vector<Feature> features;
    uint64_t sequence = 0;
};

enum class SetOutcome { kOk, kNoController, kNoFeature, kNoAttribute };

class Model {
  public:
    explicit Model(std::vector<Controller> controllers);

    // Called with the controller and feature after every change, outside the model's lock.
    void SetListener(std::function<void(size_t, const std::string&)> listener);

    std::vector<Controller> Snapshot() const;
    // Index of the controller a Connect names; TavixSlot names also match without their "#" part.
    std::optional<size_t> FindController(const std::string& name, const std::string& type) const;
    std::optional<size_t> FindControllerByName(const std::string& name) const;
    std::vector<Feature> Features(size_t controller) const;
    std::optional<Feature> GetFeature(size_t controller, const std::string& name) const;
    uint64_t Sequence(size_t controller) const;
    // Features among `names` changed after `since`, in model order, and the sequence they were
    // read at (one look, so no change falls between the two).
    std::vector<Feature> ChangedSince(size_t controller, const std::vector<std::string>& names,
                                      uint64_t since, uint64_t& sequence) const;
    // A write is a change even when the values stay the same. With `create`, unknown attributes
    // are added instead of refused.
    SetOutcome Set(size_t controller, const std::string& feature, const Attributes& values,
                   bool create);

  private:
    // Callers hold the lock.
    const Feature* FindFeature(size_t controller, const std::string& name) const;
    Feature* FindFeature(size_t controller, const std::string& name);

    mutable std::mutex mutex_;
    std::vector<Controller> controllers_;
    std::function<void(size_t, const std::string&)> listener_;
};

// The value of the attribute called `name`, or nullptr.
const std::string* FindAttribute(const Attributes& attributes, const std::string& name);
std::string* FindAttribute(Attributes& attributes, const std::string& name);

// Every feature of the component's catalogue, with plausible attributes.
std::vector<Controller> DefaultControllers();

}  // namespace controller
