// The image as a program that uses the library sees it, through its public
// header alone: ranges at the top of the address space and over all of it,
// and members that cannot throw.
#include <varqo/image.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using varqo::Image;
using varqo::Range;

const uint8_t* bytes_of(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

std::vector<Range> runs(const Image& image) {
    const Image::RangeList list = image.ranges();
    return std::vector<Range>(list.begin(), list.end());
}

std::string read(const Image& image, uint32_t address, size_t n, uint8_t fill = '.') {
    std::string out(n, '\0');
    image.copy(address, n, reinterpret_cast<uint8_t*>(out.data()), fill);
    return out;
}

// Nothing an image does lets an exception out: copies share what they hold,
// and a change that finds no memory returns false.
[[maybe_unused]] void nothing_throws(Image& image, const Image& constant, std::vector<Image::Difference>& differences,
                                     uint8_t* buffer) {
    static_assert(std::is_nothrow_default_constructible_v<Image>);
    static_assert(std::is_nothrow_copy_constructible_v<Image> && std::is_nothrow_copy_assignable_v<Image>);
    static_assert(std::is_nothrow_move_constructible_v<Image> && std::is_nothrow_move_assignable_v<Image>);
    static_assert(std::is_nothrow_destructible_v<Image>);
    static_assert(noexcept(constant.empty()) && noexcept(constant.size()) && noexcept(constant.lowest()) &&
                  noexcept(constant.highest()) && noexcept(constant.segment_count()) && noexcept(constant.segment(0)) &&
                  noexcept(constant.segment_after(0)) && noexcept(constant.at(0)));
    static_assert(noexcept(constant.ranges()) && noexcept(constant.ranges().begin()) &&
                  noexcept(++constant.ranges().begin()) && noexcept(constant.ranges() == constant.ranges()));
    static_assert(noexcept(constant.data_in(Range{})) && noexcept(constant.copy(0, 4, buffer, 0)) &&
                  noexcept(constant.view(0, 4, buffer, 0)) && noexcept(constant.drop_file_pages(Range{})));
    static_assert(noexcept(image.write(0, buffer, 4)) && noexcept(image.fill(Range{}, 0)) &&
                  noexcept(image.fill(std::vector<Range>{}, 0)) && noexcept(image.erase(Range{})) &&
                  noexcept(image.keep(Range{})) && noexcept(image.move(1)) &&
                  noexcept(image.merge(constant, Image::Overlap::keep_first, differences)));
}

constexpr Range kTop{0xFFFFFFF0, 0xFFFFFFFF};
constexpr Range kAll{0, 0xFFFFFFFF};

TEST(ImageApi, RangesAtTheTopOfTheAddressSpace) {
    Image image;
    // A write that passes 0xFFFFFFFF keeps what lies inside.
    ASSERT_TRUE(image.write(0xFFFFFFF8, bytes_of("0123456789abcdef"), 16));
    ASSERT_TRUE(image.write(0, bytes_of("boot"), 4));
    EXPECT_EQ(runs(image), (std::vector<Range>{{0, 3}, {0xFFFFFFF8, 0xFFFFFFFF}}));
    EXPECT_EQ(image.data_in(kTop), 8u);
    EXPECT_EQ(image.data_in(kAll), 12u);
    EXPECT_EQ(image.data_in(Range{0xFFFFFFFF, 0xFFFFFFFF}), 1u);
    EXPECT_EQ(image.highest(), 0xFFFFFFFFu);
    EXPECT_EQ(image.segment_after(0xFFFFFFFF), 1u);
    // Bytes read past the top are the fill.
    EXPECT_EQ(read(image, 0xFFFFFFFC, 8), "4567....");

    ASSERT_TRUE(image.fill(kTop, 0xFF));
    EXPECT_EQ(read(image, 0xFFFFFFF0, 16, 0), std::string(8, '\xFF') + "01234567");
    EXPECT_EQ(image.data_in(kTop), 16u);
    ASSERT_TRUE(image.erase(Range{0xFFFFFFFF, 0xFFFFFFFF}));
    EXPECT_EQ(runs(image), (std::vector<Range>{{0, 3}, {0xFFFFFFF0, 0xFFFFFFFE}}));
    ASSERT_TRUE(image.keep(kTop));
    EXPECT_EQ(runs(image), (std::vector<Range>{{0xFFFFFFF0, 0xFFFFFFFE}}));
    ASSERT_TRUE(image.move(1));
    EXPECT_EQ(runs(image), (std::vector<Range>{{0xFFFFFFF1, 0xFFFFFFFF}}));
    ASSERT_TRUE(image.erase(kTop));
    EXPECT_TRUE(image.empty());
    EXPECT_TRUE(image.ranges().empty());
}

TEST(ImageApi, RangesOverTheWholeAddressSpace) {
    Image image;
    ASSERT_TRUE(image.write(0x08000000, bytes_of("flash"), 5));
    ASSERT_TRUE(image.write(0x1FFF7800, bytes_of("opt"), 3));
    const Image before = image;
    ASSERT_TRUE(image.keep(kAll));
    EXPECT_TRUE(image.ranges() == before.ranges());
    image.drop_file_pages(kAll);  // data in memory: nothing
    // Filled from 0 to 0xFFFFFFFF in two ranges that meet, given out of order.
    Image small;
    ASSERT_TRUE(small.write(0x10, bytes_of("x"), 1));
    ASSERT_TRUE(small.fill(std::vector<Range>{{0x20, 0x2F}, {0x00, 0x1F}}, 0));
    EXPECT_EQ(runs(small), (std::vector<Range>{{0, 0x2F}}));
    ASSERT_TRUE(image.erase(kAll));
    EXPECT_TRUE(image.empty());
    EXPECT_EQ(image.data_in(kAll), 0u);
    // The copy taken before is as it was; a walk outlives its image.
    Image::RangeList walk = Image(before).ranges();
    EXPECT_EQ(std::vector<Range>(walk.begin(), walk.end()),
              (std::vector<Range>{{0x08000000, 0x08000004}, {0x1FFF7800, 0x1FFF7802}}));
    std::vector<Image::Difference> differences;
    ASSERT_TRUE(image.merge(before, Image::Overlap::keep_first, differences));
    EXPECT_TRUE(image.ranges() == before.ranges());
    EXPECT_TRUE(differences.empty());
}

}  // namespace
