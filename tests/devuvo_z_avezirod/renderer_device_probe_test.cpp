// The pipeline-library decision against a fake Vulkan loader: lists of GPUs the machine does not have.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pipeline_library_probe.h"

namespace devuvo_z_avezirod::test {
namespace {

// The defaults describe a GPU that passes each check of the probe, so a variant needs to change
// only the property under test. kAmd and kIntegrated fill the first members by position, so the
// order of type and vendor matters.
struct FakeGpu {
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    std::uint32_t vendor = 0x10DE;
    std::uint32_t api = VK_API_VERSION_1_3;
    bool library_extension = true;   // VK_EXT_graphics_pipeline_library
    bool pipeline_extension = true;  // VK_KHR_pipeline_library
    bool library_feature = true;
    bool fast_linking = true;
};

constexpr FakeGpu kNvidia{};
constexpr FakeGpu kAmd{VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 0x1002};
constexpr FakeGpu kIntegrated{VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 0x8086};

// What the fake loader answers and what the probe asked of it; the functions are plain pointers.
struct FakeVulkan {
    std::vector<FakeGpu> gpus;
    bool instance_fails = false;
    std::uint32_t asked_api = 0;
    // Starts at a value the probe should not ask for, so a later check for 0 also proves that
    // CreateInstance ran.
    std::uint32_t asked_layers = 99, asked_extensions = 99;
    int instances = 0;  // made and not destroyed
    std::vector<std::size_t> probed;  // GPUs whose extensions were read
};
// The Vulkan entry points carry no user data, so they reach the current case's state through this
// pointer. It must be set before the probe runs.
FakeVulkan* g_fake = nullptr;

VkInstance const kInstance = reinterpret_cast<VkInstance>(0x1000);
// The index is shifted by one so that GPU 0 does not become a null handle: index 0 gives handle 1,
// and Gpu subtracts the one again.
VkPhysicalDevice Handle(std::size_t index) { return reinterpret_cast<VkPhysicalDevice>(index + 1); }
const FakeGpu& Gpu(VkPhysicalDevice handle) { return g_fake->gpus[reinterpret_cast<std::size_t>(handle) - 1]; }

VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo* info, const VkAllocationCallbacks*,
                                              VkInstance* instance) {
    // The request is recorded before the failure below, so the failing case can check it as well.
    g_fake->asked_api = info->pApplicationInfo ? info->pApplicationInfo->apiVersion : 0;
    g_fake->asked_layers = info->enabledLayerCount;
    g_fake->asked_extensions = info->enabledExtensionCount;
    // No instance is counted here, so a probe that destroys nothing after the failure still ends
    // at 0.
    if (g_fake->instance_fails) return VK_ERROR_INCOMPATIBLE_DRIVER;
    ++g_fake->instances;
    *instance = kInstance;
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL DestroyInstance(VkInstance instance, const VkAllocationCallbacks*) {
    // Creation and destruction balance to 0; a leaked instance leaves 1, and a second destruction
    // gives -1.
    if (instance == kInstance) --g_fake->instances;
}
VKAPI_ATTR VkResult VKAPI_CALL EnumeratePhysicalDevices(VkInstance, std::uint32_t* count, VkPhysicalDevice* out) {
    // Vulkan's two-call pattern: a null array asks for the number, and the second call fills at
    // most that many entries.
    if (!out) {
        *count = static_cast<std::uint32_t>(g_fake->gpus.size());
        return VK_SUCCESS;
    }
    for (std::uint32_t i = 0; i < *count && i < g_fake->gpus.size(); ++i) out[i] = Handle(i);
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL GetProperties(VkPhysicalDevice gpu, VkPhysicalDeviceProperties* properties) {
    *properties = {};
    properties->apiVersion = Gpu(gpu).api;
    properties->vendorID = Gpu(gpu).vendor;
    properties->deviceType = Gpu(gpu).type;
}
// Vulkan's extensible structures all begin with sType and pNext, so the chain can be walked
// through the base type. Null means the caller did not chain the structure, and the answer is then
// left out.
template <typename T>
T* Find(void* chain, VkStructureType type) {
    for (auto* s = static_cast<VkBaseOutStructure*>(chain); s; s = s->pNext) {
        if (s->sType == type) return reinterpret_cast<T*>(s);
    }
    return nullptr;
}
VKAPI_ATTR void VKAPI_CALL GetProperties2(VkPhysicalDevice gpu, VkPhysicalDeviceProperties2* properties) {
    GetProperties(gpu, &properties->properties);
    if (auto* linking = Find<VkPhysicalDeviceGraphicsPipelineLibraryPropertiesEXT>(
            properties->pNext, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_PROPERTIES_EXT)) {
        linking->graphicsPipelineLibraryFastLinking = Gpu(gpu).fast_linking;
    }
}
VKAPI_ATTR void VKAPI_CALL GetFeatures2(VkPhysicalDevice gpu, VkPhysicalDeviceFeatures2* features) {
    if (auto* library = Find<VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT>(
            features->pNext, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT)) {
        library->graphicsPipelineLibrary = Gpu(gpu).library_feature;
    }
}
VKAPI_ATTR VkResult VKAPI_CALL EnumerateExtensions(VkPhysicalDevice gpu, const char*, std::uint32_t* count,
                                                   VkExtensionProperties* out) {
    // The swapchain extension is listed for each GPU, so a GPU without pipeline libraries still
    // returns a list that is not empty.
    std::vector<const char*> names = {"VK_KHR_swapchain"};
    if (Gpu(gpu).library_extension) names.push_back("VK_EXT_graphics_pipeline_library");
    if (Gpu(gpu).pipeline_extension) names.push_back("VK_KHR_pipeline_library");
    if (!out) {
        // Only the size query is noted, so the usual pair of calls records a GPU once. The entries
        // keep the order in which the probe visited the GPUs.
        g_fake->probed.push_back(reinterpret_cast<std::size_t>(gpu) - 1);
        *count = static_cast<std::uint32_t>(names.size());
        return VK_SUCCESS;
    }
    for (std::uint32_t i = 0; i < *count && i < names.size(); ++i) {
        out[i] = {};
        std::strcpy(out[i].extensionName, names[i]);
    }
    return VK_SUCCESS;
}

enum class Loader { Present, Absent, WithoutFeatures2 };

class FakeLoader final : public ProbeLoader {
public:
    explicit FakeLoader(Loader kind) : kind_(kind) {
        functions_ = {CreateInstance, DestroyInstance, EnumeratePhysicalDevices, GetProperties,
                      GetProperties2, GetFeatures2,    EnumerateExtensions};
        // Stands for a loader that opens but lacks one needed function; the other pointers stay
        // valid.
        if (kind == Loader::WithoutFeatures2) functions_.vkGetPhysicalDeviceFeatures2 = nullptr;
    }
    const ProbeLoaderFunctions* Open() override {
        // Set for an absent loader too: the test asks whether the probe tried to open it, not
        // whether that worked.
        opened = true;
        return kind_ == Loader::Absent ? nullptr : &functions_;
    }
    bool opened = false;

private:
    Loader kind_;
    ProbeLoaderFunctions functions_;
};

// Works on a copy, so kNvidia stays as it is. Lambdas without captures convert to the plain
// function pointer.
FakeGpu With(FakeGpu gpu, void (*change)(FakeGpu&)) {
    change(gpu);
    return gpu;
}
const FakeGpu kOldApi = With(kNvidia, [](FakeGpu& g) { g.api = VK_API_VERSION_1_2; });
// The two extensions are dropped one at a time, here and in the next constant, to show that either
// one missing is enough for a refusal.
const FakeGpu kNoExtension = With(kNvidia, [](FakeGpu& g) { g.pipeline_extension = false; });
const FakeGpu kNoLibraryExtension = With(kNvidia, [](FakeGpu& g) { g.library_extension = false; });
const FakeGpu kNoFeature = With(kNvidia, [](FakeGpu& g) { g.library_feature = false; });
const FakeGpu kSlowLinking = With(kNvidia, [](FakeGpu& g) { g.fast_linking = false; });

// Each row gives the keys, the loader and the GPUs, then the expected decision, the reason and the
// GPUs whose extensions were read. With {kSlowLinking, kAmd, kNvidia}, GPU 0 is read and rejected,
// GPU 1 is read and accepted, and GPU 2 is not reached, which gives {0, 1}. With {kIntegrated,
// kOldApi}, the integrated GPU is passed over because a discrete one exists, and the discrete one
// fails on its API version before its extensions are read, which gives an empty list.
TEST(RendererDeviceProbe, DecidesFromTheKeysTheLoaderAndTheGpus) {
    struct Case {
        const char* name;
        const char* key;
        bool dynamic_rendering;
        Loader loader;
        bool instance_fails;
        std::vector<FakeGpu> gpus;
        bool request;
        const char* reason;
        std::vector<std::size_t> probed;
    };
    const Case kCases[] = {
        {"off", "off", false, Loader::Present, false, {kNvidia}, false, "devuvo_z_avezirod_pipeline_library off", {}},
        {"dynamic rendering off", "on", false, Loader::Present, false, {kNvidia}, false, "dynamic rendering off (D130)", {}},
        {"no loader", "on", true, Loader::Absent, false, {kNvidia}, false, "no Vulkan loader", {}},
        {"missing function", "on", true, Loader::WithoutFeatures2, false, {kNvidia}, false, "an old Vulkan loader", {}},
        {"failed instance", "on", true, Loader::Present, true, {kNvidia}, false, "no Vulkan 1.3 instance", {}},
        {"auto, AMD only", "auto", true, Loader::Present, false, {kAmd}, false, "no NVIDIA GPU", {}},
        {"auto, NVIDIA", "auto", true, Loader::Present, false, {kNvidia}, true, "", {0}},
        {"auto, AMD then NVIDIA", "auto", true, Loader::Present, false, {kAmd, kNvidia}, true, "", {1}},
        {"on, AMD", "on", true, Loader::Present, false, {kAmd}, true, "", {0}},
        {"AUTO is not auto", "AUTO", true, Loader::Present, false, {kAmd}, true, "", {0}},
        {"yes probes every vendor", "yes", true, Loader::Present, false, {kAmd}, true, "", {0}},
        {"no GPU at all", "on", true, Loader::Present, false, {}, false, "no GPU", {}},
        {"integrated beside discrete", "on", true, Loader::Present, false, {kIntegrated, kAmd}, true, "", {1}},
        {"integrated alone", "on", true, Loader::Present, false, {kIntegrated}, true, "", {0}},
        {"integrated, failing discrete", "on", true, Loader::Present, false, {kIntegrated, kOldApi}, false,
         "Vulkan 1.3 missing", {}},
        {"API 1.2", "on", true, Loader::Present, false, {kOldApi}, false, "Vulkan 1.3 missing", {}},
        {"no pipeline library extension", "on", true, Loader::Present, false, {kNoExtension}, false,
         "the driver has no graphics pipeline libraries", {0}},
        {"no graphics pipeline library extension", "on", true, Loader::Present, false, {kNoLibraryExtension}, false,
         "the driver has no graphics pipeline libraries", {0}},
        {"no library feature", "on", true, Loader::Present, false, {kNoFeature}, false,
         "the driver's graphics pipeline libraries have no fast linking", {0}},
        {"no fast linking", "on", true, Loader::Present, false, {kSlowLinking}, false,
         "the driver's graphics pipeline libraries have no fast linking", {0}},
        {"the last rejection survives", "on", true, Loader::Present, false, {kSlowLinking, kOldApi}, false,
         "Vulkan 1.3 missing", {0}},
        {"the last rejection survives, reversed", "on", true, Loader::Present, false, {kOldApi, kSlowLinking}, false,
         "the driver's graphics pipeline libraries have no fast linking", {1}},
        {"the first that passes ends the walk", "on", true, Loader::Present, false, {kSlowLinking, kAmd, kNvidia}, true,
         "", {0, 1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeVulkan fake;
        fake.gpus = c.gpus;
        fake.instance_fails = c.instance_fails;
        g_fake = &fake;
        FakeLoader loader(c.loader);
        const PipelineLibraryDecision decision = DecidePipelineLibraries(c.key, c.dynamic_rendering, loader);
        EXPECT_EQ(decision.request, c.request);
        // The reason counts only for a refusal; the empty texts in the accepted rows are not
        // compared.
        if (!c.request) {
            EXPECT_EQ(decision.reason, c.reason);
        }
        EXPECT_EQ(fake.probed, c.probed);
        EXPECT_EQ(fake.instances, 0) << "the probe instance is destroyed";
        // Either key alone must settle the matter without the loader being opened. The comparison
        // is exact, so "AUTO" and "yes" do reach the loader.
        const bool reaches_loader = std::string(c.key) != "off" && c.dynamic_rendering;
        EXPECT_EQ(loader.opened, reaches_loader);
        // The request is checked only with a complete loader, since the other kinds are refused
        // for the loader itself. The failed-instance row is included because CreateInstance notes
        // the request first.
        if (reaches_loader && c.loader == Loader::Present) {
            EXPECT_EQ(fake.asked_api, VK_API_VERSION_1_3);
            EXPECT_EQ(fake.asked_layers, 0u);
            EXPECT_EQ(fake.asked_extensions, 0u);
        }
        // `fake` goes out of scope with this iteration, so the pointer must not outlive it.
        g_fake = nullptr;
    }
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
