/* A host program in C on the kit's stand-in host library: loads the
 * installed provider, takes its operations from the rows it registers, and
 * mixes one pass; checks that the kit's version is one number in the header,
 * the CMake package and the build tree. Prints "ok" and answers 0 when
 * everything answers as it must. */
#include <lagrange/lagrange.h>
#include <lagrange/standin/zel32_control.h>
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#define load_library(path) ((void *)LoadLibraryA(path))
#define unload_library(library) FreeLibrary((HMODULE)(library))
#else
#include <dlfcn.h>
/* RTLD_NOW resolves every function symbol during the load, so a missing one fails here and not at
   the first call into the provider. */
#define load_library(path) dlopen(path, RTLD_NOW | RTLD_LOCAL)
#define unload_library(library) dlclose(library)
#endif

static const uint32_t provider_handle = 0x7E570001u;

/* The token comes back as an integer that main casts to the operation's function type. The cast is
   unchecked, so the name and the type must be changed together. */
static uintptr_t row(const char *interface_name, const char *name) {
    return zel32_row_token(provider_handle, interface_name, name);
}

/* Answers 1 so that main can report and end in one statement; the message goes to stderr, which
   leaves stdout to "ok". */
static int fail(const char *what) {
    fprintf(stderr, "install_host: %s\n", what);
    return 1;
}

int main(void) {
    char version[32];
    snprintf(version, sizeof version, "%d.%d.%d", LAGRANGE_KIT_VERSION_MAJOR,
             LAGRANGE_KIT_VERSION_MINOR, LAGRANGE_KIT_VERSION_PATCH);
    /* Once the string is shown to match its three numbers, the two comparisons below need only the
       string. */
    if (strcmp(version, LAGRANGE_KIT_VERSION) != 0) return fail("the version macros disagree");
    if (strcmp(LAGRANGE_KIT_VERSION, LAGRANGE_PACKAGE_VERSION) != 0)
        return fail("the header's version is not the package's");
    if (strcmp(LAGRANGE_KIT_VERSION, LAGRANGE_EXPECTED_VERSION) != 0)
        return fail("the installed version is not the build tree's");

    /* Set before the load, because the provider registers while it loads and every lookup below
       uses this handle. */
    zel32_set_next_provider_handle(provider_handle);
    void *library = load_library(LAGRANGE_PROVIDER_PATH);
    if (library == NULL) return fail("the provider does not load");

    int32_t count = 0;
    /* The count is read only after the lookup has answered an interface, so a failed lookup ends
       the test first. */
    if (zel32_interface(provider_handle, LAGRANGE_DRIVER_INTERFACE, &count) == NULL ||
        count != LAGRANGE_DRIVER_ROWS)
        return fail("the driver interface is not registered");
    if (zel32_interface(provider_handle, LAGRANGE_SAMPLE_INTERFACE, &count) == NULL ||
        count != LAGRANGE_SAMPLE_ROWS)
        return fail("the sample interface is not registered");

    PROVIDER_query_attribute_fn query_attribute =
        (PROVIDER_query_attribute_fn)row(LAGRANGE_DRIVER_INTERFACE, "PROVIDER_query_attribute");
    FLT_open_driver_fn open_driver =
        (FLT_open_driver_fn)row(LAGRANGE_DRIVER_INTERFACE, "FLT_open_driver");
    FLT_close_driver_fn close_driver =
        (FLT_close_driver_fn)row(LAGRANGE_DRIVER_INTERFACE, "FLT_close_driver");
    FLTSMP_open_sample_fn open_sample =
        (FLTSMP_open_sample_fn)row(LAGRANGE_SAMPLE_INTERFACE, "FLTSMP_open_sample");
    FLTSMP_sample_process_fn sample_process =
        (FLTSMP_sample_process_fn)row(LAGRANGE_SAMPLE_INTERFACE, "FLTSMP_sample_process");
    FLTSMP_set_sample_preference_fn set_sample_preference = (FLTSMP_set_sample_preference_fn)row(
        LAGRANGE_SAMPLE_INTERFACE, "FLTSMP_set_sample_preference");
    /* A token of 0 becomes a null function pointer, caught here before the first call through any
       of them. */
    if (!query_attribute || !open_driver || !close_driver || !open_sample || !sample_process ||
        !set_sample_preference)
        return fail("an operation row is missing");

    const char *name = (const char *)query_attribute(ATTR_NAME);
    if (name == NULL || strcmp(name, "Lagrangian Interpolator") != 0) return fail("wrong name");
    /* The interface's version, whatever the kit's. */
    if (query_attribute(ATTR_VERSION) != 0x100) return fail("the Version attribute is not 0x100");

    /* Order 0 at half the output rate: every frame twice, times 2048. */
    zel32_set_output_rate(1, 48000);
    /* The ids match the opens below: 1 is the driver, 2 the sample. 24000 / 48000 gives a step of
       0.5 source frames per output frame. */
    zel32_set_playback_rate(2, 24000);
    DriverContext *driver = open_driver(1, 0, 0);
    /* The sample is opened only on a driver that exists, so one null test covers both opens. */
    SampleContext *sample = driver ? open_sample(driver, 2) : NULL;
    if (sample == NULL) return fail("cannot open a sample");
    const float order = 0.0f;
    set_sample_preference(sample, ATTR_FILTER_ORDER, &order);
    const int16_t frames[3] = {100, 200, 300};
    /* Zeroed because the pass adds to the words already there. */
    int32_t words[8] = {0};
    const void *source = frames;
    int32_t *accumulators = words;
    /* The output runs out first: 8 words at two per frame make four output frames, which use the
       samples 100 and 200 and never reach 300. */
    sample_process(sample, &source, 0, frames + 3, &accumulators, words + 8, 0, 0, 0, 0, 0, 0, 0,
                   MIXOP_STEREO_OUT);
    const int32_t expected[8] = {100 * 2048, 100 * 2048, 100 * 2048, 100 * 2048,
                                 200 * 2048, 200 * 2048, 200 * 2048, 200 * 2048};
    if (memcmp(words, expected, sizeof words) != 0) return fail("the pass mixed other words");
    /* The pass moves both pointers itself. The source stops one frame on, at 200, although 200 has
       already been mixed twice; the accumulators stop at their end. */
    if (source != frames + 1 || accumulators != words + 8) return fail("wrong pointers");
    /* The same operation closes both kinds of context; the sample goes before the driver it was
       opened on. */
    close_driver(sample);
    close_driver(driver);
    unload_library(library);
    /* Asked after the unload, so a total of 0 shows that the provider's registrations went with
       it. */
    if (zel32_interface_total() != 0) return fail("the interfaces outlive the unload");
    puts("ok");
    return 0;
}
