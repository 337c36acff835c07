#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "fixtures.h"
#include "runtime/function_table.h"

namespace {

using rex::runtime::FillFunctionTable;
using rex::runtime::FunctionSlotAddress;

std::uint64_t Slot(std::uint8_t* base, const PPCImageInfo& info, std::uint32_t guest) {
    std::uint64_t value = 0;
    std::memcpy(&value, rex::memory::GuestToHost(base, FunctionSlotAddress(info, guest)), sizeof value);
    return value;
}

TEST(Setup, EveryMappingFillsItsSlot) {
    auto guest = fixtures::MakeGuest();
    ASSERT_TRUE(guest.memory);
    const PPCImageInfo info = fixtures::ImageInfo();
    for (const PPCFuncMapping* entry = fixtures::kMappings; entry->guest != 0; ++entry) {
        EXPECT_EQ(Slot(guest.base, info, static_cast<std::uint32_t>(entry->guest)),
                  reinterpret_cast<std::uintptr_t>(entry->host));
    }
    EXPECT_EQ(Slot(guest.base, info, 0x82160014), 0u);
    EXPECT_EQ(FunctionSlotAddress(info, 0x82160010), 0x83080020u);
    // The image itself is committed and reads 0.
    EXPECT_EQ(ppc::LoadU32(guest.base, 0x82000000), 0u);
}

TEST(Setup, StandInModuleFillsItsEntry) {
    auto memory = rex::memory::Memory::Create();
    ASSERT_TRUE(memory);
    ASSERT_EQ(FillFunctionTable(*memory, TitleImageInfo()), rex::runtime::kStatusSuccess);
    auto ctx = std::make_unique<PPCContext>();
    ppc::CallIndirect(*ctx, memory->virtual_membase(), 0x82160010, 0);
    EXPECT_EQ(ctx->indirect_target, 0u);
    EXPECT_NE(Slot(memory->virtual_membase(), TitleImageInfo(), 0x82160010), 0u);
}

TEST(Setup, BadMappingTablesFailNamingTheEntry) {
    PPCFunc* f = fixtures::First;
    struct Case {
        const char* name;
        std::vector<PPCFuncMapping> table;
        const char* reason;
    };
    const Case kCases[] = {
        {"unsorted", {{0x82160020, f}, {0x82160010, f}, {0, nullptr}}, "entry 1 (82160010)"},
        {"duplicate", {{0x82160010, f}, {0x82160010, f}, {0, nullptr}}, "entry 1 (82160010)"},
        {"misaligned", {{0x82160012, f}, {0, nullptr}}, "entry 0 (82160012)"},
        {"below the code", {{0x82000000, f}, {0, nullptr}}, "entry 0 (82000000)"},
        {"at the code's end", {{0x82160000 + 0x0097B478, f}, {0, nullptr}}, "entry 0 (82ADB478)"},
        {"no host function", {{0x82160010, nullptr}, {0, nullptr}}, "entry 0 (82160010)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto memory = rex::memory::Memory::Create();
        ASSERT_TRUE(memory);
        PPCImageInfo info = TitleImageInfo();
        info.mappings = c.table.data();
        std::string why;
        EXPECT_EQ(FillFunctionTable(*memory, info, &why), rex::runtime::kStatusUnsuccessful);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

std::uint64_t AddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

TEST(Setup, ReservationBeyondTheAddressSpaceLimitFailsWithAMessage) {
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_ends[0]);
        const rlim_t limit = AddressSpaceInUse() + (256u << 20);
        const rlimit bound{limit, limit};
        if (setrlimit(RLIMIT_AS, &bound) != 0) _exit(2);
        std::string why;
        const bool created = rex::memory::Memory::Create(&why) != nullptr;
        [[maybe_unused]] const auto written = write(pipe_ends[1], why.data(), why.size());
        _exit(created ? 1 : 0);
    }
    close(pipe_ends[1]);
    std::string message;
    char buffer[256];
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
    close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(message.find("4295032832 bytes"), std::string::npos) << message;
}

}  // namespace
