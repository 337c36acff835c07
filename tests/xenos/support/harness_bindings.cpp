/*
 * Puts guest state into Vulkan buffers and descriptor sets, runs recorded commands to completion
 * and copies the results out. GuestBindings::Create builds the set and pipeline layouts first,
 * then the buffers, then the sets that point at them; Bind attaches those sets, and ReadBack and
 * ReadEdram read the same mapped buffers once the GPU has finished. Buffers stay mapped for life,
 * so data moves by plain memory copies. Failures travel through a shared error string, which must
 * be empty on entry because Create also tests it to learn whether a buffer was made.
 */
#include "tests/xenos/support/harness_bindings.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace xenos_test {

using rex::graphics::SharedMemoryForm;

// A constructor returns nothing, so failure shows in error. Stopping early leaves the handles not
// yet made at null, which the destructor accepts.
HostBuffer::HostBuffer(VkDevice device, VkPhysicalDevice physical, VkDeviceSize size, VkBufferUsageFlags usage,
                       std::string& error)
    : device_(device), size_(size) {
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(device, &info, nullptr, &buffer_) != VK_SUCCESS) {
        error = "vkCreateBuffer failed";
        return;
    }
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device, buffer_, &requirements);
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(physical, &memory);
    const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    std::uint32_t type = UINT32_MAX;
    for (std::uint32_t i = 0; i < memory.memoryTypeCount && type == UINT32_MAX; ++i) {
        // Bit i of memoryTypeBits says whether the buffer may live in type i. With bits 0b1010
        // only types 1 and 3 are considered, and the first with both wanted flags ends the loop.
        if ((requirements.memoryTypeBits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & wanted) == wanted) {
            type = i;
        }
    }
    VkMemoryAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = type;
    // The UINT32_MAX test comes first so that an invalid type index never reaches
    // vkAllocateMemory.
    if (type == UINT32_MAX || vkAllocateMemory(device, &allocate, nullptr, &memory_) != VK_SUCCESS ||
        vkBindBufferMemory(device, buffer_, memory_, 0) != VK_SUCCESS ||
        vkMapMemory(device, memory_, 0, VK_WHOLE_SIZE, 0, &mapped_) != VK_SUCCESS) {
        error = "no host-visible memory for a buffer";
        return;
    }
    // Fresh device memory has undefined contents. After zeroing, guest dwords that the state
    // doesn't list and dump slots that no shader writes read back as 0.
    std::memset(mapped_, 0, size);
}

// Freeing the memory also ends its mapping, so there is no separate unmap. The GPU must be done
// with the buffer by then.
HostBuffer::~HostBuffer() {
    if (memory_ != VK_NULL_HANDLE) {
        vkFreeMemory(device_, memory_, nullptr);
    }
    vkDestroyBuffer(device_, buffer_, nullptr);
}

// Copies to the start of the buffer and cuts the count at size_, so a longer source is truncated
// instead of overrunning the mapping. The zero test keeps the possibly null data() of an empty
// vector away from memcpy.
void HostBuffer::Write(const void* bytes, std::size_t count) {
    if (mapped_ != nullptr && count != 0) {
        std::memcpy(mapped_, bytes, std::min<std::size_t>(count, size_));
    }
}

namespace {

VkDescriptorSetLayoutBinding LayoutBinding(std::uint32_t binding, VkDescriptorType type, std::uint32_t count,
                                           VkShaderStageFlags stages) {
    VkDescriptorSetLayoutBinding layout{};
    layout.binding = binding;
    layout.descriptorType = type;
    layout.descriptorCount = count;
    layout.stageFlags = stages;
    return layout;
}

}  // namespace

// The sets go with their pool; the buffers and textures are released afterwards by their own
// destructors, so the device must outlive this object. After a Create that stopped early the
// remaining handles are null, which the vkDestroy calls ignore.
GuestBindings::~GuestBindings() {
    const VkDevice device = device_.device();
    vkDestroyDescriptorPool(device, pool_, nullptr);
    vkDestroyPipelineLayout(device, layout_, nullptr);
    for (VkDescriptorSetLayout set_layout : set_layouts_) {
        vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
    }
}

// Call it once per object: memory_ and uniforms_ are appended to, and the handles stored here are
// released only by the destructor. After a false return the object is fit only for destruction.
bool GuestBindings::Create(const SharedMemoryForm& form, const GuestState& state,
                           const rex::graphics::UcodeAnalysis& analysis, std::uint32_t dump_elements,
                           std::string& error, const ShaderTextureBindings& textures) {
    const VkDevice device = device_.device();
    const VkPhysicalDevice physical = device_.physical();
    form_ = form;
    const std::uint32_t binding_count = std::max(form.binding_count, 1u);

    // The EDRAM binding stands last, out of numeric order, so that a count of 2 drops exactly that
    // one. Vulkan doesn't need the array sorted by binding number.
    const VkDescriptorSetLayoutBinding set0[] = {
        LayoutBinding(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, binding_count, stages_),
        LayoutBinding(2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, stages_),
        LayoutBinding(1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, stages_)};
    const std::uint32_t set0_count = edram_words_ != nullptr ? 3 : 2;
    VkDescriptorSetLayoutBinding set1[5];
    for (std::uint32_t i = 0; i < 5; ++i) {
        set1[i] = LayoutBinding(i, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, stages_);
    }
    const std::pair<const VkDescriptorSetLayoutBinding*, std::uint32_t> sets[4] = {
        {set0, set0_count}, {set1, 5}, {nullptr, 0}, {nullptr, 0}};
    // Sets 2 and 3 get empty layouts because the pipeline layout names four sets whether or not
    // the shader has textures.
    for (std::uint32_t s = 0; s < 4; ++s) {
        VkDescriptorSetLayoutCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        info.bindingCount = sets[s].second;
        info.pBindings = sets[s].first;
        if (vkCreateDescriptorSetLayout(device, &info, nullptr, &set_layouts_[s]) != VK_SUCCESS) {
            error = "vkCreateDescriptorSetLayout failed";
            return false;
        }
    }
    // Works on a copy so that set_layouts_ keeps the handles this object must destroy.
    // HarnessTextures owns its layout; storing that in set_layouts_ would destroy it twice and
    // lose the empty one it replaces.
    std::array<VkDescriptorSetLayout, 4> layouts = set_layouts_;
    if (!textures.empty()) {
        textures_ = std::make_unique<HarnessTextures>(device_);
        if (!textures_->Create(state, textures, stages_, error)) {
            return false;
        }
        texture_set_ = textures.set;
        layouts[texture_set_] = textures_->layout();
    }
    VkPipelineLayoutCreateInfo layout_info{};
    layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layout_info.setLayoutCount = 4;
    layout_info.pSetLayouts = layouts.data();
    if (vkCreatePipelineLayout(device, &layout_info, nullptr, &layout_) != VK_SUCCESS) {
        error = "vkCreatePipelineLayout failed";
        return false;
    }

    // Buffers: each guest-memory binding stands for the start of its range.
    const std::uint32_t binding_dwords = form.binding_size / 4;
    for (std::uint32_t b = 0; b < binding_count; ++b) {
        memory_.push_back(std::make_unique<HostBuffer>(device, physical, kHarnessBindingBytes,
                                                       VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, error));
    }
    // Addresses count dwords, not bytes. With a binding_size of 4096 each binding spans 1024
    // dwords, so address 1030 goes to binding 1, element 6. A binding_size of 0 sends the address
    // unchanged to binding 0.
    for (const auto& [address, value] : state.memory) {
        const std::uint32_t b = binding_dwords != 0 ? address / binding_dwords : 0;
        const std::uint32_t e = binding_dwords != 0 ? address % binding_dwords : address;
        // The range a binding stands for can be longer than the buffer behind it, so the element
        // is checked against the buffer's own length too.
        if (b >= binding_count || e >= kHarnessBindingBytes / 4) {
            error = fmt::format("guest dword {:#x} lies outside the memory the harness binds", address);
            return false;
        }
        static_cast<std::uint32_t*>(memory_[b]->data())[e] = value;
    }
    // Vulkan forbids buffers of size 0, hence at least one 16-byte element.
    dump_ = std::make_unique<HostBuffer>(device, physical, VkDeviceSize{std::max(dump_elements, 1u)} * 16,
                                         VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, error);
    const std::vector<Float4Bits> packed = PackedFloatConstants(state, analysis);
    // Bool words start at element 0 and loop words at 8, which leaves 32 of the 40 for loops.
    std::array<std::uint32_t, 40> bool_loop{};
    std::copy(state.bool_constants.begin(), state.bool_constants.end(), bool_loop.begin());
    std::copy(state.loop_constants.begin(), state.loop_constants.end(), bool_loop.begin() + 8);
    // The set1_buffers table further down picks from uniforms_ by index, so reordering this list
    // would bind the wrong constants.
    const std::pair<const void*, std::size_t> contents[4] = {{&state.system, sizeof(state.system)},
                                                             {packed.data(), packed.size() * 16},
                                                             {bool_loop.data(), sizeof(bool_loop)},
                                                             {state.fetch_constants.data(), 192 * 4}};
    for (const auto& [bytes, size] : contents) {
        // With no packed float constants the size is 0; the buffer still gets 16 zeroed bytes, so
        // its binding stays valid.
        uniforms_.push_back(std::make_unique<HostBuffer>(device, physical, std::max<std::size_t>(size, 16),
                                                         VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, error));
        uniforms_.back()->Write(bytes, size);
    }
    if (!error.empty()) {
        return false;
    }

    if (edram_words_ != nullptr) {
        edram_ = std::make_unique<HostBuffer>(device, physical, edram_words_->size() * 4,
                                              VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, error);
        if (!error.empty()) {
            return false;
        }
        edram_->Write(edram_words_->data(), edram_words_->size() * 4);
    }
    // Room for the guest memory bindings plus the dump and EDRAM buffers; the EDRAM slot is
    // counted even when unused. Textures bring their own pool, so two sets are enough.
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, binding_count + 2},
                                          {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 5}};
    VkDescriptorPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool_info.maxSets = 2;
    pool_info.poolSizeCount = 2;
    pool_info.pPoolSizes = sizes;
    if (vkCreateDescriptorPool(device, &pool_info, nullptr, &pool_) != VK_SUCCESS) {
        error = "vkCreateDescriptorPool failed";
        return false;
    }
    VkDescriptorSetAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocate.descriptorPool = pool_;
    allocate.descriptorSetCount = 2;
    allocate.pSetLayouts = set_layouts_.data();
    if (vkAllocateDescriptorSets(device, &allocate, sets_.data()) != VK_SUCCESS) {
        error = "vkAllocateDescriptorSets failed";
        return false;
    }
    // The descriptor writes keep pointers into the info arrays, so this vector is filled before
    // its data() is taken, and the arrays must live until vkUpdateDescriptorSets.
    std::vector<VkDescriptorBufferInfo> memory_infos;
    for (const auto& buffer : memory_) {
        memory_infos.push_back({buffer->buffer(), 0, VK_WHOLE_SIZE});
    }
    const VkDescriptorBufferInfo dump_info{dump_->buffer(), 0, VK_WHOLE_SIZE};
    // Float constants at binding 1 for vertex shaders and 2 for pixel shaders.
    const HostBuffer* set1_buffers[5] = {uniforms_[0].get(), uniforms_[1].get(), uniforms_[1].get(), uniforms_[2].get(),
                                         uniforms_[3].get()};
    std::array<VkDescriptorBufferInfo, 5> uniform_infos{};
    for (std::uint32_t i = 0; i < 5; ++i) {
        uniform_infos[i] = {set1_buffers[i]->buffer(), 0, VK_WHOLE_SIZE};
    }
    std::vector<VkWriteDescriptorSet> writes;
    auto write = [&](VkDescriptorSet set, std::uint32_t binding, VkDescriptorType type, std::uint32_t count,
                     const VkDescriptorBufferInfo* infos) {
        VkWriteDescriptorSet w{};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = set;
        w.dstBinding = binding;
        w.descriptorCount = count;
        w.descriptorType = type;
        w.pBufferInfo = infos;
        writes.push_back(w);
    };
    write(sets_[0], 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, binding_count, memory_infos.data());
    write(sets_[0], 2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, &dump_info);
    const VkDescriptorBufferInfo edram_info{edram_ ? edram_->buffer() : VK_NULL_HANDLE, 0, VK_WHOLE_SIZE};
    if (edram_) {
        write(sets_[0], 1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, &edram_info);
    }
    for (std::uint32_t i = 0; i < 5; ++i) {
        write(sets_[1], i, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, &uniform_infos[i]);
    }
    vkUpdateDescriptorSets(device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
    return true;
}

// The pipeline must have been created with layout(). The texture set needs its own call because it
// may be set 3, which doesn't follow set 1 directly.
void GuestBindings::Bind(VkCommandBuffer commands, VkPipelineBindPoint point) const {
    vkCmdBindDescriptorSets(commands, point, layout_, 0, 2, sets_.data(), 0, nullptr);
    if (textures_) {
        const VkDescriptorSet set = textures_->set();
        vkCmdBindDescriptorSets(commands, point, layout_, texture_set_, 1, &set, 0, nullptr);
    }
}

// Reads mapped memory, so the submission must have completed, as it has once SubmitAndWait returns
// true. dump_elements must not exceed the count given to Create. Each guest binding is copied
// whole, whether or not the shader touched it.
void GuestBindings::ReadBack(std::uint32_t dump_elements, ComputeRun& run) const {
    run.form = form_;
    const auto* dump = static_cast<const Float4Bits*>(dump_->data());
    run.dump.assign(dump, dump + dump_elements);
    run.bindings.clear();
    for (const auto& buffer : memory_) {
        const auto* words = static_cast<const std::uint32_t*>(buffer->data());
        run.bindings.emplace_back(words, words + kHarnessBindingBytes / 4);
    }
}

// The length comes from the vector given to SetEdram, which is held by pointer: it must still
// exist, with its size unchanged, when this runs.
void GuestBindings::ReadEdram(std::vector<std::uint32_t>& words) const {
    if (!edram_) {
        words.clear();
        return;
    }
    const auto* data = static_cast<const std::uint32_t*>(edram_->data());
    words.assign(data, data + edram_words_->size());
}

VkShaderModule MakeShaderModule(VkDevice device, const std::vector<std::uint32_t>& spirv, std::string& error) {
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    info.codeSize = spirv.size() * 4;
    info.pCode = spirv.data();
    VkShaderModule module = VK_NULL_HANDLE;
    if (vkCreateShaderModule(device, &info, nullptr, &module) != VK_SUCCESS) {
        error = "vkCreateShaderModule failed";
        return VK_NULL_HANDLE;
    }
    return module;
}

// There is no error string here, so the caller has to test for null and report it.
VkPipeline MakeComputePipeline(VkDevice device, VkShaderModule module, VkPipelineLayout layout) {
    VkComputePipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module;
    info.stage.pName = "main";
    info.layout = layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    return vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline) == VK_SUCCESS
               ? pipeline
               : VK_NULL_HANDLE;
}

// The wait has no time limit, so resources used by the recorded commands can be released as soon
// as this returns true; MakeImage relies on that for its staging buffer. The pool, fence and
// command buffer last for this one call.
bool SubmitAndWait(VkDevice device, const std::function<void(VkCommandBuffer)>& record, std::string& error) {
    VkCommandPool pool = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    VkCommandPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pool_info.queueFamilyIndex = 0;
    VkFenceCreateInfo fence_info{};
    fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    VkCommandBufferAllocateInfo command_info{};
    command_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    command_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    command_info.commandBufferCount = 1;
    // The comma expression stores the new pool in command_info between creating it and allocating
    // from it, so the chain stops at the first failure.
    bool ok =
        vkCreateCommandPool(device, &pool_info, nullptr, &pool) == VK_SUCCESS &&
        vkCreateFence(device, &fence_info, nullptr, &fence) == VK_SUCCESS &&
        (command_info.commandPool = pool, vkAllocateCommandBuffers(device, &command_info, &commands)) == VK_SUCCESS;
    if (ok) {
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(commands, &begin);
        record(commands);
        vkEndCommandBuffer(commands);
        VkQueue queue = VK_NULL_HANDLE;
        // The device must have been created with queue 0 of family 0, the family the command pool
        // names.
        vkGetDeviceQueue(device, 0, 0, &queue);
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &commands;
        ok = vkQueueSubmit(queue, 1, &submit, fence) == VK_SUCCESS &&
             vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX) == VK_SUCCESS;
    }
    // Also runs after a failure, since null handles are ignored. Destroying the pool frees the
    // command buffer.
    vkDestroyFence(device, fence, nullptr);
    vkDestroyCommandPool(device, pool, nullptr);
    if (!ok) {
        error = "the submission failed";
    }
    return ok;
}

}  // namespace xenos_test
