#include "VLTrackReader.h"

#include <VLMedia/VLTrack.h>

namespace {

const VLTime kInitialAverage = VLTime::make(1, 30);
constexpr double kStartupWeight = 0.25;
constexpr double kSteadyWeight = 0.03125;
constexpr double kOutlierFactor = 1.5;
// Steps are taken on a time scale at least this fine.
constexpr int32_t kFineTimescale = 1000000;

// `average` moved by `weight` of its distance to `interval`. A product is
// rounded to its time scale, so a step taken at the interval's own scale (1/1000
// s in Matroska) would round to nothing once the distance is below 16 units:
// a 40 ms stream would stay at 35 ms. The distance is refined first (an exact
// conversion: the scale is multiplied), and the fine scale then sticks to the
// average, so it grows only once.
VLTime movedToward(const VLTime &average, const VLTime &interval, double weight)
{
    VLTime distance = interval - average;
    if (distance.isNumeric() && distance.timescale > 0 && distance.timescale < kFineTimescale) {
        const int32_t factor = (kFineTimescale + distance.timescale - 1) / distance.timescale;
        distance = distance.convertScale(distance.timescale * factor);
    }
    return average + distance.multiplyByFloat64(weight);
}
constexpr double kLongestInterval = 5.0;

} // namespace

VLTrackReader::VLTrackReader(const std::shared_ptr<VLTrack> &track)
    : m_track(track)
    , m_average(kInitialAverage)
    , m_filteredAverage(kInitialAverage)
    , m_last(VLTime::zero() - kInitialAverage)
{
}

VLTrackReader::~VLTrackReader() = default;

std::shared_ptr<VLTrackReader> VLTrackReader::initWithTrack(const std::shared_ptr<VLTrack> &track)
{
    return std::make_shared<VLTrackReader>(track);
}

void VLTrackReader::processSample(const VLSampleBufferRef &sample)
{
    passToTrack(sample);
}

void VLTrackReader::passToTrack(const VLSampleBufferRef &sample)
{
    if (std::shared_ptr<VLTrack> track = m_track.lock())
        track->outputSample(sample);
}

void VLTrackReader::update_ipt(const VLSampleBufferRef &sample)
{
    VLTime d = sample->decodeTimeStamp();
    // The packet loop marks a copied time as derived (valid and indefinite);
    // its value is still the packet's, so it is learnt as a plain time.
    if (d.isIndefinite())
        d = VLTime::make(d.value, d.timescale);

    std::lock_guard lock(m_mutex);
    const VLTime ipt = d - m_last;
    const double seconds = ipt.seconds();
    if (ipt.isNumeric() && seconds > 0.0 && seconds < kLongestInterval) {
        if (m_startup != 0) {
            m_average = movedToward(m_average, ipt, kStartupWeight);
            --m_startup;
        } else {
            m_average = movedToward(m_average, ipt, kSteadyWeight);
        }
        if (VLTime::compare(ipt, m_average.multiplyByFloat64(kOutlierFactor)) < 0)
            m_filteredAverage = movedToward(m_filteredAverage, ipt, kSteadyWeight);
    }
    m_last = d;
    m_valid = true;
}

void VLTrackReader::noteShown(const VLTime &presentationTime)
{
    if (!m_lastShown.isValid() || presentationTime > m_lastShown)
        m_lastShown = presentationTime;
}

VLTime VLTrackReader::shownEnd() const
{
    if (!m_lastShown.isValid())
        return VLTime::invalid();
    return m_lastShown + filtered_average();
}

bool VLTrackReader::valid() const
{
    std::lock_guard lock(m_mutex);
    return m_valid;
}

void VLTrackReader::setValid(bool valid)
{
    std::lock_guard lock(m_mutex);
    m_valid = valid;
}

int32_t VLTrackReader::startup() const
{
    std::lock_guard lock(m_mutex);
    return m_startup;
}

VLTime VLTrackReader::average() const
{
    std::lock_guard lock(m_mutex);
    return m_average;
}

VLTime VLTrackReader::filtered_average() const
{
    std::lock_guard lock(m_mutex);
    return m_filteredAverage;
}

VLTime VLTrackReader::last() const
{
    std::lock_guard lock(m_mutex);
    return m_last;
}
