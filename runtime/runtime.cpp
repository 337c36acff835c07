/*
 * Builds the host side of a title in three steps that must run in order: Setup makes guest memory,
 * the kernel state and the systems, LoadXexImage reads the executable's header into module_info_,
 * and PrepareModuleLaunch turns that header and the translated code into a suspended main thread.
 * Each step checks what the earlier ones left in the members and refuses when it is absent. Every
 * outcome of a step is also written to the seam journal.
 */
#include "runtime/runtime.h"

#include <cstring>
#include <span>
#include <string>

#include "platform/bounded_read.h"
#include "runtime/achievements/achievement_manager.h"
#include "runtime/file_open.h"
#include "runtime/function_dispatcher.h"
#include "runtime/function_table.h"
#include "runtime/kernel/kernel_log.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/kernel/seam_points.h"
#include "runtime/kernel/xthread.h"
#include "runtime/memory.h"

namespace rex {
namespace {

constexpr std::uint32_t kThreadBlockSize = 0x1000;

// The host function of `guest` in the image's mapping table (sorted, ended by a zero entry), or none.
PPCFunc* FindMapping(const PPCImageInfo& image, std::uint32_t guest) {
    // An image may come without a table, which counts as no match.
    if (!image.mappings) return nullptr;
    // A linear search. Guest address 0 marks the end, so it can never be looked up itself.
    for (const PPCFuncMapping* entry = image.mappings; entry->guest != 0; ++entry) {
        if (entry->guest == guest) return entry->host;
        // The table is sorted, so a larger address ends the search: looking for 0x180 among 0x100,
        // 0x200 and 0x300 stops at 0x200.
        if (entry->guest > guest) break;
    }
    return nullptr;
}

// The status that tells the caller why the executable was not read.
X_STATUS StatusOf(const platform::ReadFailure& failure) {
    // There is no default label, so a compiler can warn when a new refusal has no status. Refusals
    // without a status of their own leave the switch and get the general failure.
    switch (failure.refusal) {
        case platform::ReadRefusal::kMissing: return X_STATUS_NO_SUCH_FILE;
        case platform::ReadRefusal::kFolder: return X_STATUS_FILE_IS_A_DIRECTORY;
        case platform::ReadRefusal::kFifo:
        case platform::ReadRefusal::kDevice:
        case platform::ReadRefusal::kOther: return X_STATUS_OBJECT_TYPE_MISMATCH;
        case platform::ReadRefusal::kTooLarge: return X_STATUS_FILE_TOO_LARGE;
        case platform::ReadRefusal::kNone:
        case platform::ReadRefusal::kSystemError: break;
    }
    return X_STATUS_UNSUCCESSFUL;
}

}  // namespace

Runtime::Runtime(std::filesystem::path game_data_root, std::filesystem::path user_data_root,
                 std::filesystem::path update_data_root, std::filesystem::path cache_root,
                 std::filesystem::path metadata_root)
    : game_data_root_(std::move(game_data_root)),
      user_data_root_(std::move(user_data_root)),
      update_data_root_(std::move(update_data_root)),
      cache_root_(std::move(cache_root)),
      metadata_root_(std::move(metadata_root)) {}

// Shuts down in a fixed order: the title is terminated first, then the systems go, then the kernel
// state they may still use. The dispatcher and guest memory are left to member destruction, which
// runs in reverse order of declaration, so the dispatcher goes before the memory it was made with.
Runtime::~Runtime() {
    // Wake every guest wait before the objects and memory go.
    if (kernel_state_) kernel_state_->TerminateTitle();
    input_system_.reset();
    audio_system_.reset();
    graphics_system_.reset();
    kernel_state_.reset();
}

void Runtime::set_display_window(ui::Window* window) {
    display_window_ = window;
    // Only clearing reaches the input system; a new window is stored here without being attached
    // to it.
    if (!window && input_system_) input_system_->AttachWindow(nullptr);
}

X_STATUS Runtime::Setup(const PPCImageInfo& image, RuntimeConfig config) { return SetupCommon(&image, config); }

X_STATUS Runtime::Setup(RuntimeConfig config) { return SetupCommon(nullptr, config); }

X_STATUS Runtime::SetupCommon(const PPCImageInfo* image, RuntimeConfig& config) {
    // Every return goes through this, so the journal holds one entry for each attempt, refused
    // ones included.
    auto finish = [&](X_STATUS status) {
        system::seam::JournalFormat("runtime.setup", "{:08X} image={}", status, image ? "yes" : "no");
        return status;
    };
    // memory_ doubles as the mark of a finished set-up. It is assigned after the last step that
    // can return a failure, so a failed Setup may be tried again, while a second one after success
    // stops here before anything is moved out of config.
    if (memory_) {
        REX_KERNEL_LOG(err, "[runtime] the runtime is already set up");
        return finish(X_STATUS_UNSUCCESSFUL);
    }
    // Taken over before anything can fail: the window may already present through it, so a failed
    // set-up must not destroy it under the caller.
    graphics_system_ = std::move(config.graphics_system);
    if (system::seam::Fault(system::seam::kFaultRuntimeSetup)) return finish(X_STATUS_UNSUCCESSFUL);

    std::string why;
    // Held in a local until the function table is filled; an early return then releases the memory
    // and leaves the runtime not set up.
    std::unique_ptr<memory::Memory> memory = memory::Memory::Create(&why);
    if (!memory) {
        REX_KERNEL_LOG(err, "[runtime] guest memory could not be reserved: {}", why);
        return finish(X_STATUS_NO_MEMORY);
    }
    if (image) {
        const std::uint32_t status = runtime::FillFunctionTable(*memory, *image, &why);
        if (XFailed(status)) return finish(status);
        // The copy still points to the caller's mapping table, which must therefore stay alive for
        // as long as a launch may search it.
        image_ = *image;
    }
    memory_ = std::move(memory);
    kernel_state_ = std::make_unique<system::KernelState>(this, memory_.get());
    // Runs before the factories: the initialiser can use memory and the kernel state, but
    // input_system() and audio_system() still return null on a first set-up.
    if (config.kernel_initializer) config.kernel_initializer(this, kernel_state_.get());
    if (config.input_system_factory) input_system_ = config.input_system_factory(config.load_only);
    // Must come before the audio factory, which receives the dispatcher's pointer. That pointer is
    // null when the runtime only loads or has no image, so the factory has to accept null.
    if (image_ && !config.load_only) dispatcher_ = std::make_unique<runtime::FunctionDispatcher>(*memory_, *image_);
    if (config.audio_system_factory) audio_system_ = config.audio_system_factory(dispatcher_.get());
    load_only_ = config.load_only;
    return finish(X_STATUS_SUCCESS);
}

std::filesystem::path Runtime::HostPathOf(std::string_view guest_path) const {
    std::string relative(guest_path);
    // The prefixes are matched in lower case only, and a path with neither is joined to the root
    // whole. For example, "game:\media\a.bin" loses six characters and ends as media/a.bin under
    // the game data folder.
    if (relative.size() > 5 && relative.starts_with("game:\\")) {
        relative.erase(0, 6);
    } else if (relative.size() >= 3 && relative.starts_with("d:\\")) {
        relative.erase(0, 3);
    }
    for (char& c : relative) {
        if (c == '\\') c = '/';
    }
    return game_data_root_ / relative;
}

X_STATUS Runtime::LoadXexImage(std::string_view guest_path) {
    auto finish = [&](X_STATUS status) {
        system::seam::JournalFormat("runtime.load_xex", "{:08X} {}", status, guest_path);
        return status;
    };
    // The title id and the achievement list go through the kernel state, so Setup has to succeed
    // first.
    if (!kernel_state_) {
        REX_KERNEL_LOG(err, "[runtime] {} cannot be loaded before the runtime is set up", guest_path);
        return finish(X_STATUS_UNSUCCESSFUL);
    }
    if (system::seam::Fault(system::seam::kFaultLoadXex)) return finish(X_STATUS_UNSUCCESSFUL);

    const std::filesystem::path host_path = HostPathOf(guest_path);
    // Bounded: a FIFO, a device or a huge file in place of the executable is refused at once instead
    // of blocking the load, reading without end or taking the memory.
    platform::ReadFailure failure;
    const std::optional<std::string> file =
        platform::ReadBoundedFile(host_path, filesystem::kExecutableFileLimit, &failure);
    if (!file) {
        if (failure.refusal == platform::ReadRefusal::kMissing) {
            REX_KERNEL_LOG(err, "[runtime] {} not found as {}", guest_path, host_path.string());
        } else {
            REX_KERNEL_LOG(err, "[runtime] {} cannot be read: {} is {}", guest_path, host_path.string(),
                           platform::DescribeReadFailure(failure));
        }
        return finish(StatusOf(failure));
    }
    // The parser sees exactly the bytes that were read, and the span borrows them from `file`,
    // which lives until the function returns.
    const std::optional<system::XexHeaderInfo> info = system::ParseXexHeader(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(file->data()), file->size()));
    if (!info) {
        REX_KERNEL_LOG(err, "[runtime] {} is not an XEX2 executable, or its header runs past the file",
                       host_path.string());
        return finish(X_STATUS_INVALID_IMAGE_FORMAT);
    }
    // Stored only after the header parsed, so a failed load leaves the header of an earlier
    // successful one in place.
    module_info_ = info;
    kernel_state_->set_title_id(info->title_id);
    REX_KERNEL_LOG(info, "[runtime] loaded {}: title {:08X}, entry {:08X}, stack {:X}", guest_path, info->title_id,
                   info->entry_point, info->default_stack_size);
    kernel_state_->achievement_manager()->WriteTitleList(info->title_id);
    return finish(X_STATUS_SUCCESS);
}

system::object_ref<system::XThread> Runtime::PrepareModuleLaunch() {
    // An empty reason skips the log line, as the injected fault does; the journal gets its entry
    // either way.
    auto refuse = [&](std::string_view reason) {
        if (!reason.empty()) REX_KERNEL_LOG(err, "[runtime] the module cannot be launched: {}", reason);
        system::seam::JournalFormat("runtime.prepare_launch", "refused");
        return system::object_ref<system::XThread>();
    };
    if (system::seam::Fault(system::seam::kFaultPrepareLaunch)) return refuse({});
    if (load_only_) return refuse("the runtime was set up to load only");
    if (!module_info_ || !kernel_state_) return refuse("no executable is loaded");
    if (!image_) return refuse("no translated code was registered");
    // The checks above come first because this line dereferences both image_ and module_info_.
    PPCFunc* entry = FindMapping(*image_, module_info_->entry_point);
    if (!entry) return refuse(fmt::format("no translated function at the entry point {:08X}", module_info_->entry_point));

    // Raised to the minimum, then rounded up to whole 4 KiB pages: 0x12345 becomes 0x13000, and
    // 0x800 becomes 0x10000.
    const std::uint32_t stack_size =
        (std::max(module_info_->default_stack_size, kMinimumStackSize) + 0xFFFu) & ~0xFFFu;
    // The rounding wraps for sizes above 0xFFFFF000: 0xFFFFF001 + 0xFFF is 0 in 32 bits. The
    // result is then below the minimum, so nothing is allocated and the launch is refused.
    const std::uint32_t stack_base = stack_size >= kMinimumStackSize ? memory_->AllocateVirtual(stack_size, 4096) : 0;
    const std::uint32_t thread_block = stack_base ? memory_->AllocateVirtual(kThreadBlockSize, 4096) : 0;
    if (!stack_base || !thread_block) return refuse("the guest's heap has no room for the stack");
    // The thread block is a guest address and has to be translated before the host can clear it.
    // It is cleared before the thread is created, so the thread starts with a zeroed block.
    std::memset(memory::GuestToHost(memory_->virtual_membase(), thread_block), 0, kThreadBlockSize);

    system::XThread::Params params;
    params.name = "GuestMain";
    params.entry = entry;
    params.entry_address = module_info_->entry_point;
    params.stack_base = stack_base;
    params.stack_size = stack_size;
    params.thread_block = thread_block;
    system::object_ref<system::XThread> thread = system::XThread::CreateSuspended(kernel_state_.get(), params);
    if (!thread) return refuse("no guest context");
    system::seam::JournalFormat("runtime.prepare_launch", "{:08X} stack={:08X}+{:X}", module_info_->entry_point,
                                stack_base, stack_size);
    return thread;
}

}  // namespace rex
