#include "model.h"

#include <algorithm>
#include <utility>

namespace controller {
namespace {

bool SlotNameMatches(const CController& c, const std::string& name) {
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

CModel::CModel(std::vector<CController> controllers) : m_controllers(std::move(controllers)) {}

void CModel::SetListener(std::function<void(size_t, const std::string&)> listener) {
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

std::vector<CController> CModel::Snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_controllers;
}

std::optional<size_t> CModel::FindController(const std::string& name,
                                             const std::string& type) const {
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < m_controllers.size(); ++i) {
        const CController& c = m_controllers[i];
        if (c.type == type && (c.name == name || SlotNameMatches(c, name))) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<size_t> CModel::FindControllerByName(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < m_controllers.size(); ++i) {
        if (m_controllers[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

std::vector<CSimulatedFeature> CModel::Features(size_t controller) const {
    std::lock_guard lock(m_mutex);
    return m_controllers.at(controller).features;
}

std::optional<CSimulatedFeature> CModel::GetFeature(size_t controller,
                                                    const std::string& name) const {
    std::lock_guard lock(m_mutex);
    if (const CSimulatedFeature* f = FindFeature(controller, name)) {
        return *f;
    }
    return std::nullopt;
}

uint64_t CModel::Sequence(size_t controller) const {
    std::lock_guard lock(m_mutex);
    return m_controllers.at(controller).sequence;
}

std::vector<CSimulatedFeature> CModel::ChangedSince(size_t controller,
                                                    const std::vector<std::string>& names,
                                                    uint64_t since, uint64_t& sequence) const {
    std::lock_guard lock(m_mutex);
    sequence = m_controllers.at(controller).sequence;
    std::vector<CSimulatedFeature> changed;
    for (const CSimulatedFeature& f : m_controllers.at(controller).features) {
        if (f.changedAt > since && std::find(names.begin(), names.end(), f.name) != names.end()) {
            changed.push_back(f);
        }
    }
    return changed;
}

const CSimulatedFeature* CModel::FindFeature(size_t controller, const std::string& name) const {
    for (const CSimulatedFeature& f : m_controllers.at(controller).features) {
        if (f.name == name) {
            return &f;
        }
    }
    return nullptr;
}

CSimulatedFeature* CModel::FindFeature(size_t controller, const std::string& name) {
    return const_cast<CSimulatedFeature*>(std::as_const(*this).FindFeature(controller, name));
}

ESetOutcome CModel::Set(size_t controller, const std::string& feature, const Attributes& values,
                        bool create) {
    std::function<void(size_t, const std::string&)> listener;
    {
        std::lock_guard lock(m_mutex);
        if (controller >= m_controllers.size()) {
            return ESetOutcome::kNoController;
        }
        CSimulatedFeature* f = FindFeature(controller, feature);
        if (f == nullptr) {
            return ESetOutcome::kNoFeature;
        }
        for (const auto& [name, value] : values) {
            if (!create && FindAttribute(f->attributes, name) == nullptr) {
                return ESetOutcome::kNoAttribute;
            }
        }
        for (const auto& [name, value] : values) {
            if (std::string* slot = FindAttribute(f->attributes, name)) {
                *slot = value;
            } else {
                f->attributes.emplace_back(name, value);
            }
        }
        f->changedAt = ++m_controllers[controller].sequence;
        listener = m_listener;
    }
    if (listener) {
        listener(controller, feature);
    }
    return ESetOutcome::kOk;
}

}  // namespace controller
