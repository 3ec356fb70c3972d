/*
 * Keeps the calls that trace stubs report, in order of arrival, and hands each to an optional
 * sink. It also says how many argument bytes an import should remove.
 */
#include "pxhost/tracer.h"

#include "pxhost/call.h"

namespace pxhost {

void Tracer::SetArgumentBytes(const std::string& name, int bytes) {
    for (auto& entry : argumentBytes_) {
        if (entry.first == name) {
            entry.second = bytes;
            return;
        }
    }
    argumentBytes_.emplace_back(name, bytes);
}

void Tracer::SetSink(std::function<void(const TraceRecord&)> sink) { sink_ = std::move(sink); }

const std::vector<TraceRecord>& Tracer::Records() const { return records_; }

std::vector<std::string> Tracer::Names() const {
    std::vector<std::string> names;
    names.reserve(records_.size());
    for (const TraceRecord& record : records_) names.push_back(record.name);
    return names;
}

void Tracer::Clear() { records_.clear(); }

// A size set by name wins over the decoration: unset, "_Load@8" gives 8 and a plain "Load" gives
// -1.
int Tracer::ExpectedBytes(const std::string& name) const {
    for (const auto& entry : argumentBytes_) {
        if (entry.first == name) return entry.second;
    }
    return StdcallArgumentBytes(name);
}

void Tracer::Add(TraceRecord record) {
    records_.push_back(std::move(record));
    // The reference points into records_, so it dies with the next Add or Clear.
    if (sink_) sink_(records_.back());
}

}  // namespace pxhost
