#include "phonesim/faults.h"

namespace phonesim {

FaultPlan::FaultPlan(const std::vector<Fault>& faults) : faults_(faults) {
    for (const Fault& f : faults_) left_.push_back(f.count ? f.count : 1);
}

bool FaultPlan::Hits(const FaultPoint& point, const FaultAt& at) {
    switch (point.kind) {
    case FaultPoint::None: return false;
    case FaultPoint::Frame: return !at.own && !at.link && at.frame == point.number;
    case FaultPoint::Record: return !at.own && !at.link && !at.control && at.record == point.number;
    case FaultPoint::Mi: return !at.own && at.control && at.mi == point.number && at.miOccurrence == point.occurrence;
    case FaultPoint::OwnMi: return at.own && at.mi == point.number;
    case FaultPoint::Link: return at.link && at.command == point.number && at.miOccurrence == point.occurrence;
    }
    return false;
}

const Fault* FaultPlan::Take(FaultKind kind, const FaultAt& at) {
    for (size_t i = 0; i < faults_.size(); ++i) {
        const Fault& f = faults_[i];
        if (f.kind != kind || left_[i] == 0 || !Hits(f.at, at)) continue;
        if (f.count) --left_[i];
        return &f;
    }
    return nullptr;
}

} // namespace phonesim
