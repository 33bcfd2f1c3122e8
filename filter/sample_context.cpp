#include "filter/sample_context.h"

#include <bit>
#include <cstring>

#include "provider/driver_services.h"

static_assert(std::atomic_ref<float>::required_alignment <= alignof(float),
              "the order must be accessible atomically in place");
static_assert(sizeof(float) == 4 && sizeof(uint32_t) == 4);

namespace {
constexpr uint32_t unserved_token = 0xFFFFFFFFu;
constexpr float order_at_open = 3.0f;
}  // namespace

extern "C" {

SampleContext *ZEL_CALL FLTSMP_open_sample(DriverContext *driver, uint32_t sample) {
    void *block = HOV_mem_alloc_lock(sizeof(SampleContext));
    if (block == nullptr) {
        set_error_text(message_out_of_memory);
        return nullptr;
    }
    std::memset(block, 0, sizeof(SampleContext));
    auto *context = static_cast<SampleContext *>(block);
    context->sample = sample;
    context->driver = driver;
    context->order = order_at_open;

    // A host that writes no rate leaves 0, which the pass treats as a rate
    // that produces nothing.
    int32_t rate = 0;
    HOV_digital_configuration(driver->host_driver, &rate, nullptr, nullptr);
    context->output_rate = static_cast<float>(rate);  // nearest, ties to even
    return context;
}

uint32_t ZEL_CALL FLTSMP_sample_attribute(SampleContext *sample_context, int32_t token) {
    if (token != ATTR_FILTER_ORDER) return unserved_token;
    return std::bit_cast<uint32_t>(lagrange::load_order(*sample_context));
}

uint32_t ZEL_CALL FLTSMP_set_sample_preference(SampleContext *sample_context, int32_t token,
                                               const float *value) {
    if (token != ATTR_FILTER_ORDER) return unserved_token;
    const float previous = lagrange::load_order(*sample_context);
    // A null address carries no value: the order stays, and the answer is the
    // order as it stands, as for any setting.
    if (value == nullptr) return std::bit_cast<uint32_t>(previous);
    float requested;
    std::memcpy(&requested, value, sizeof requested);
    lagrange::store_order(*sample_context, lagrange::clamp_order(requested));
    return std::bit_cast<uint32_t>(previous);
}

}  // extern "C"
