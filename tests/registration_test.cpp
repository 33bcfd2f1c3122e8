// Loading and unloading the provider: what it asks of the broker, and the
// two tables row by row as the broker keeps them.
#include <cstring>
#include <set>
#include <thread>
#include <utility>

#include "provider_host.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace test_host {
namespace {

using RegistrationTest = ProviderTest;

// A row is four address-width words: 16 bytes in a 32-bit build, 32 on x86-64.
static_assert(sizeof(InterfaceEntry) == 4 * sizeof(void *));
// Reads as an implication: where pointers are not 4 bytes the left side is already true and the
// 16-byte size is not demanded, so a 64-bit build passes here on the check above alone.
static_assert(sizeof(void *) != 4 || sizeof(InterfaceEntry) == 16);

// Widens through the signed type of address width, so the sign bit fills the upper half. A token
// of -1 becomes 0xFFFFFFFFFFFFFFFF on a 64-bit build, while on a 32-bit build the bits stay as
// they are.
uintptr_t sign_extended(int32_t token) {
    return static_cast<uintptr_t>(static_cast<intptr_t>(token));
}

TEST_F(RegistrationTest, AttachAsksForTheHandleThenRegistersBothTables) {
    const std::vector<Zel32Call> calls = host_calls();
    // Fatal on purpose: the lines below index calls[0] to calls[2], which would run past the
    // vector if fewer calls had been logged.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_STREQ(calls[0].function, "KEP_provider_library_handle");
    // The value answered here has to come back as the handle of both registrations below, which
    // ties the three calls together.
    EXPECT_EQ(calls[0].result, provider_handle);
    EXPECT_STREQ(calls[1].function, "KEP_register_interface");
    EXPECT_EQ(calls[1].handle, provider_handle);
    EXPECT_STREQ(calls[1].name, driver_interface);
    EXPECT_EQ(calls[1].count, 11);
    EXPECT_STREQ(calls[2].function, "KEP_register_interface");
    EXPECT_EQ(calls[2].handle, provider_handle);
    EXPECT_STREQ(calls[2].name, sample_interface);
    EXPECT_EQ(calls[2].count, 7);
    EXPECT_EQ(zel32_interface_total(), 2);
}

struct ExpectedRow {
    int32_t kind;
    const char *name;
    int32_t token;  // for value rows; operation rows carry entry points
    int32_t subtype;
};

// Compares by position, so a row that moved fails even when the set of rows is unchanged. The
// ASSERT lines leave only this helper, not the test that called it; anything a test adds after the
// call would still run.
void expect_rows(const char *interface_name, const std::vector<ExpectedRow> &expected) {
    int32_t count = 0;
    const InterfaceEntry *rows = zel32_interface(provider_handle, interface_name, &count);
    ASSERT_NE(rows, nullptr);
    // Must hold before the loop, which indexes the broker's rows by the size of the expected list.
    ASSERT_EQ(count, static_cast<int32_t>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(std::string(interface_name) + " row " + std::to_string(i + 1));
        EXPECT_EQ(rows[i].kind, expected[i].kind);
        // The names point at the provider's constants, still valid after attach.
        ASSERT_NE(rows[i].name, nullptr);
        EXPECT_STREQ(rows[i].name, expected[i].name);
        EXPECT_EQ(rows[i].subtype, expected[i].subtype);
        // An entry point is an address that depends on where the library was loaded, so only its
        // presence can be checked. Value rows hold fixed tokens and are compared exactly, after
        // widening to the row's word.
        if (expected[i].kind == ENTRY_FUNCTION) {
            EXPECT_NE(rows[i].token, 0u);
        } else {
            EXPECT_EQ(rows[i].token, sign_extended(expected[i].token));
        }
    }
}

TEST_F(RegistrationTest, DriverTableHasElevenRowsInOrder) {
    expect_rows(driver_interface,
                {
                    {ENTRY_ATTRIBUTE, "Name", ATTR_NAME, VALUE_TEXT},
                    {ENTRY_ATTRIBUTE, "Version", ATTR_VERSION, VALUE_INTEGER},
                    {ENTRY_FUNCTION, "PROVIDER_query_attribute", 0, VALUE_NONE},
                    {ENTRY_FUNCTION, "FLT_startup", 0, VALUE_NONE},
                    {ENTRY_FUNCTION, "FLT_error", 0, VALUE_NONE},
                    {ENTRY_FUNCTION, "FLT_shutdown", 0, VALUE_NONE},
                    {ENTRY_FUNCTION, "FLT_open_driver", 0, VALUE_NONE},
                    {ENTRY_FUNCTION, "FLT_close_driver", 0, VALUE_NONE},
                    {ENTRY_FUNCTION, "FLT_premix_process", 0, VALUE_NONE},
                    {ENTRY_FUNCTION, "FLT_postmix_process", 0, VALUE_NONE},
                    {ENTRY_FUNCTION, "FLT_set_provider_preference", 0, VALUE_NONE},
                });
}

// The last two rows share name, token and subtype and differ only in kind. A lookup by name could
// not tell them apart, so their order and kind are checked by index.
TEST_F(RegistrationTest, SampleTableHasSevenRowsInOrder) {
    expect_rows(sample_interface,
                {
                    {ENTRY_FUNCTION, "FLTSMP_open_sample", 0, VALUE_NONE},
                    {ENTRY_FUNCTION, "FLTSMP_close_sample", 0, VALUE_NONE},
                    {ENTRY_FUNCTION, "FLTSMP_sample_process", 0, VALUE_NONE},
                    {ENTRY_FUNCTION, "FLTSMP_sample_attribute", 0, VALUE_NONE},
                    {ENTRY_FUNCTION, "FLTSMP_set_sample_preference", 0, VALUE_NONE},
                    {ENTRY_ATTRIBUTE, "LaGrange Filter Order", ATTR_FILTER_ORDER, VALUE_REAL},
                    {ENTRY_PREFERENCE, "LaGrange Filter Order", ATTR_FILTER_ORDER, VALUE_REAL},
                });
}

TEST_F(RegistrationTest, SharedOperationsCarryOneEntryPoint) {
    // The reload tests lean on this equality: they release sample contexts through close_driver.
    EXPECT_EQ(zel32_row_token(provider_handle, driver_interface, "FLT_close_driver"),
              zel32_row_token(provider_handle, sample_interface, "FLTSMP_close_sample"));
    EXPECT_EQ(zel32_row_token(provider_handle, driver_interface, "FLT_premix_process"),
              zel32_row_token(provider_handle, driver_interface, "FLT_postmix_process"));
    // Every other operation has an entry point of its own: the fourteen
    // operation rows carry twelve entry points.
    const std::pair<const char *, const char *> operation_rows[] = {
        {driver_interface, "PROVIDER_query_attribute"},
        {driver_interface, "FLT_startup"},
        {driver_interface, "FLT_error"},
        {driver_interface, "FLT_shutdown"},
        {driver_interface, "FLT_open_driver"},
        {driver_interface, "FLT_close_driver"},
        {driver_interface, "FLT_premix_process"},
        {driver_interface, "FLT_postmix_process"},
        {driver_interface, "FLT_set_provider_preference"},
        {sample_interface, "FLTSMP_open_sample"},
        {sample_interface, "FLTSMP_close_sample"},
        {sample_interface, "FLTSMP_sample_process"},
        {sample_interface, "FLTSMP_sample_attribute"},
        {sample_interface, "FLTSMP_set_sample_preference"},
    };
    // A set drops duplicates, so its size counts distinct entry points: 14 rows, less one for the
    // close pair and one for the premix and postmix pair, gives 12. Two other operations sharing
    // an entry point would make it 11.
    std::set<uintptr_t> entry_points;
    for (const auto &[table, row] : operation_rows) {
        const uintptr_t token = zel32_row_token(provider_handle, table, row);
        // A zero would enter the set as one more distinct value and could hide a duplicate
        // elsewhere in the count, so it is ruled out row by row.
        EXPECT_NE(token, 0u) << row;
        entry_points.insert(token);
    }
    EXPECT_EQ(entry_points.size(), 12u);
}

TEST_F(RegistrationTest, DetachWithdrawsBothWithOneCall) {
    // Drops the three calls logged while attaching, so the single call expected below can only
    // come from the unload.
    zel32_clear_calls();
    ASSERT_TRUE(unload_library(library));
    // The handle is dead once the unload succeeded; clearing the fixture's member keeps the end of
    // the test from using it again. If the unload fails, the ASSERT above leaves the member set.
    library = nullptr;
    const std::vector<Zel32Call> calls = host_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_STREQ(calls[0].function, "KEP_unregister_interface");
    EXPECT_EQ(calls[0].handle, provider_handle);
    EXPECT_STREQ(calls[0].name, "");  // a null name
    EXPECT_EQ(calls[0].count, 0);
    EXPECT_EQ(calls[0].address, 0u);
    EXPECT_EQ(zel32_interface_total(), 0);
}

// A plain TEST, not the fixture, because the refusal has to be armed before the library loads and
// the fixture loads it in SetUp. Only one registration is refused, so the second shows whether the
// provider carries on after a failure.
TEST(RegistrationRefusal, ARefusedFirstRegistrationStillGetsTheSecond) {
    zel32_reset();
    zel32_set_next_provider_handle(provider_handle);
    zel32_refuse_registrations(1);
    void *library = load_library(provider_path());
    ASSERT_NE(library, nullptr) << "loading must not fail on the broker's account";
    const std::vector<Zel32Call> registrations = host_calls_to("KEP_register_interface");
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(registrations[0].result, 0u);
    EXPECT_STREQ(registrations[1].name, sample_interface);
    EXPECT_EQ(zel32_interface(provider_handle, driver_interface, nullptr), nullptr);
    EXPECT_NE(zel32_interface(provider_handle, sample_interface, nullptr), nullptr);
    ASSERT_TRUE(unload_library(library));
    EXPECT_EQ(zel32_interface_total(), 0);
}

TEST(RegistrationReload, EachLoadRegistersUnderTheHandleOfThatLoad) {
    // The lowest non-zero handle and the one with every bit set: the second would show a handle
    // treated as a negative number or as an error mark. The second round also shows that no handle
    // is kept from the load before.
    for (uint32_t handle : {0x00000001u, 0xFFFFFFFFu}) {
        zel32_reset();
        zel32_set_next_provider_handle(handle);
        void *library = load_library(provider_path());
        ASSERT_NE(library, nullptr);
        EXPECT_NE(zel32_interface(handle, driver_interface, nullptr), nullptr);
        EXPECT_NE(zel32_interface(handle, sample_interface, nullptr), nullptr);
        zel32_clear_calls();
        ASSERT_TRUE(unload_library(library));
        const std::vector<Zel32Call> calls = host_calls_to("KEP_unregister_interface");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].handle, handle);
    }
}

#if defined(_WIN32)
// The loader delivers thread attach and detach to the library's entry point
// whenever a thread starts and ends; neither reaches the broker.
TEST_F(RegistrationTest, ThreadAttachAndDetachChangeNothing) {
    zel32_clear_calls();
    // Windows runs a thread's detach notifications before the thread ends, so once join returns
    // both the attach and the detach have been delivered.
    std::thread([] {}).join();
    EXPECT_TRUE(host_calls().empty());
    EXPECT_EQ(zel32_interface_total(), 2);
}

// The entry point the loader calls, from the DLL's own headers.
using EntryPoint = BOOL(WINAPI *)(HINSTANCE, DWORD, LPVOID);
// A loaded module's handle is the address its image is mapped at. The DOS header there gives the
// offset of the NT headers, whose entry point field is again an offset from the base: 0x1000 means
// base + 0x1000. The result is valid only while the library stays loaded.
EntryPoint entry_point_of(void *library) {
    auto *base = static_cast<unsigned char *>(library);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    return reinterpret_cast<EntryPoint>(base + nt->OptionalHeader.AddressOfEntryPoint);
}

TEST_F(RegistrationTest, ReasonsOtherThanAttachAndDetachAnswerSuccessAndDoNothing) {
    const EntryPoint entry = entry_point_of(library);
    zel32_clear_calls();
    // 0 and 1 are process detach and attach and are left out, since they do reach the broker. 2
    // and 3 are the thread reasons, called directly here; the rest lie outside the defined values,
    // up to both ends of the range with the top bit set.
    for (DWORD reason :
         {DWORD{2}, DWORD{3}, DWORD{4}, DWORD{7}, DWORD{0x80000000u}, DWORD{0xFFFFFFFFu}}) {
        EXPECT_EQ(entry(static_cast<HINSTANCE>(library), reason, nullptr), TRUE)
            << "reason " << reason;
    }
    EXPECT_TRUE(host_calls().empty());
    EXPECT_EQ(zel32_interface_total(), 2);
}
#endif

}  // namespace
}  // namespace test_host
