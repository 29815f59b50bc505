/*
 * Holds the controllers in one vector behind one mutex and hands out copies, so callers work on
 * data that no other thread can change. Callers first turn a name into an index, then pass that
 * index to the readers and to Set. The index stays good because no method adds or removes
 * controllers after construction. Set raises the controller's sequence and stamps the feature with
 * it, and ChangedSince compares those stamps.
 */
#include "model.h"

#include <algorithm>
#include <utility>

namespace controller {
namespace {

// Cuts at the last '#', so slot "A#1#2" answers to "A#1" but not to "A".
bool SlotNameMatches(const Controller& c, const std::string& name) {
    const size_t hash = c.name.rfind('#');
    return c.type == "TavixSlot" && hash != std::string::npos && c.name.substr(0, hash) == name;
}

}  // namespace

// The first match wins if a name occurs twice; the pointer lasts only until the vector is changed.
const std::string* FindAttribute(const Attributes& attributes, const std::string& name) {
    for (const auto& [key, value] : attributes) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

std::string* FindAttribute(Attributes& attributes, const std::string& name) {
    // as_const picks the const overload; without it this would call itself without end. The cast
    // is sound because the caller's object is not const.
    return const_cast<std::string*>(FindAttribute(std::as_const(attributes), name));
}

Model::Model(std::vector<Controller> controllers) : controllers_(std::move(controllers)) {}

void Model::SetListener(std::function<void(size_t, const std::string&)> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

std::vector<Controller> Model::Snapshot() const {
    std::lock_guard lock(mutex_);
    return controllers_;
}

std::optional<size_t> Model::FindController(const std::string& name,
                                            const std::string& type) const {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < controllers_.size(); ++i) {
        const Controller& c = controllers_[i];
        if (c.type == type && (c.name == name || SlotNameMatches(c, name))) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<size_t> Model::FindControllerByName(const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < controllers_.size(); ++i) {
        if (controllers_[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

std::vector<Feature> Model::Features(size_t controller) const {
    std::lock_guard lock(mutex_);
    // at() throws std::out_of_range for a bad index, whereas Set reports kNoController.
    return controllers_.at(controller).features;
}

std::optional<Feature> Model::GetFeature(size_t controller, const std::string& name) const {
    std::lock_guard lock(mutex_);
    if (const Feature* f = FindFeature(controller, name)) {
        return *f;
    }
    return std::nullopt;
}

uint64_t Model::Sequence(size_t controller) const {
    std::lock_guard lock(mutex_);
    return controllers_.at(controller).sequence;
}

std::vector<Feature> Model::ChangedSince(size_t controller, const std::vector<std::string>& names,
                                         uint64_t since, uint64_t& sequence) const {
    std::lock_guard lock(mutex_);
    sequence = controllers_.at(controller).sequence;
    std::vector<Feature> changed;
    for (const Feature& f : controllers_.at(controller).features) {
        // Strictly greater, so a caller that passes back the returned sequence gets no change
        // twice: with stamps 3 and 5 and `since` 4, only the 5 is reported.
        if (f.changed_at > since && std::find(names.begin(), names.end(), f.name) != names.end()) {
            changed.push_back(f);
        }
    }
    return changed;
}

const Feature* Model::FindFeature(size_t controller, const std::string& name) const {
    for (const Feature& f : controllers_.at(controller).features) {
        if (f.name == name) {
            return &f;
        }
    }
    return nullptr;
}

Feature* Model::FindFeature(size_t controller, const std::string& name) {
    return const_cast<Feature*>(std::as_const(*this).FindFeature(controller, name));
}

SetOutcome Model::Set(size_t controller, const std::string& feature, const Attributes& values,
                      bool create) {
    std::function<void(size_t, const std::string&)> listener;
    {
        std::lock_guard lock(mutex_);
        if (controller >= controllers_.size()) {
            return SetOutcome::kNoController;
        }
        Feature* f = FindFeature(controller, feature);
        if (f == nullptr) {
            return SetOutcome::kNoFeature;
        }
        // All names are checked before the first write, so a refused call leaves every attribute
        // as it was.
        for (const auto& [name, value] : values) {
            if (!create && FindAttribute(f->attributes, name) == nullptr) {
                return SetOutcome::kNoAttribute;
            }
        }
        for (const auto& [name, value] : values) {
            if (std::string* slot = FindAttribute(f->attributes, name)) {
                *slot = value;
            } else {
                f->attributes.emplace_back(name, value);
            }
        }
        // One step per call, however many attributes it wrote: sequence 4 becomes 5, and the
        // feature is stamped 5.
        f->changed_at = ++controllers_[controller].sequence;
        // Copied under the lock but called after it, because the mutex is not recursive and a
        // listener that reads the model would block on it.
        listener = listener_;
    }
    if (listener) {
        listener(controller, feature);
    }
    return SetOutcome::kOk;
}

}  // namespace controller
