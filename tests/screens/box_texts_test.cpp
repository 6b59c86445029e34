// Every text drawn in a box stays inside it: no glyph pixel lies on the box's
// border or outside it. The boxes: the menu's buttons, the Back button, and
// the game screen's overlays with their longest texts.
#include <gtest/gtest.h>

#include "drawn_texts.h"
#include "geometry.h"
#include "globals.h"
#include "input.h"
#include "local_servers.h"
#include "screens.h"
#include "test_window.h"

namespace {

struct Box {
    sf::IntRect inside; // the fill, without the outline around it
    sf::Color border;   // the outline's colour as it shows on screen
};

const int margin = 20; // around each box, where a stray glyph pixel is looked for

// The glyph pixels near the boxes that are not inside one: outside every
// box, or on a border (a box's own, or its neighbour's drawn over it).
std::vector<sf::Vector2i> stray_glyph_pixels(const TextLayers &layers,
                                             const std::vector<Box> &boxes) {
    std::vector<sf::Vector2i> stray;
    const sf::Vector2u size = layers.frame.getSize();
    const sf::IntRect window_area(0, 0, size.x, size.y);
    std::vector<bool> seen(size.x * size.y, false);
    for (const Box &box : boxes) {
        sf::IntRect near(box.inside.left - margin, box.inside.top - margin,
                         box.inside.width + 2 * margin, box.inside.height + 2 * margin);
        window_area.intersects(near, near);
        for (const sf::Vector2i &p : differing_pixels(layers.frame, layers.under_texts, near)) {
            if (seen[p.y * size.x + p.x])
                continue;
            seen[p.y * size.x + p.x] = true;
            bool inside = false;
            for (const Box &b : boxes)
                inside = inside || (b.inside.contains(p) &&
                                    !colour_near(layers.under_texts.getPixel(p.x, p.y), b.border));
            if (!inside)
                stray.push_back(p);
        }
    }
    return stray;
}

std::string describe(const std::vector<sf::Vector2i> &stray) {
    if (stray.empty())
        return "none";
    return std::to_string(stray.size()) + " stray glyph pixels, the first at (" +
           std::to_string(stray[0].x) + ", " + std::to_string(stray[0].y) + ")";
}

sf::Color over_black(sf::Color c) {
    return sf::Color(c.r * c.a / 255, c.g * c.a / 255, c.b * c.a / 255);
}

class BoxTexts : public testing::Test {
  protected:
    void SetUp() override {
        OPEN_GAME_WINDOW_OR_SKIP();
        input::script(&devices_); // the pointer away from every button
        restart();
        badguys.clear();
        popup_color = 0;
    }
    void TearDown() override { input::script(nullptr); }

    static sf::Image shown_after(void (*step)()) {
        step();
        const sf::Image drawn = drawn_frame();
        window.display();
        return drawn;
    }

    input::Scripted devices_;
};

TEST_F(BoxTexts, MenuButtonLabelsStayInsideTheirButtons) {
    current_window = win::menu;
    std::vector<Box> boxes;
    for (const MenuButton &b : menubuttons)
        boxes.push_back({sf::IntRect(b.x, b.y, b.width, b.height), sf::Color::White});
    ASSERT_EQ(boxes.size(), 5u);
    const TextLayers layers = draw_with_and_without_texts([] { return shown_after(menu_step); });
    ASSERT_FALSE(differing_pixels(layers.frame, layers.under_texts, boxes[0].inside).empty())
        << "no label drawn";
    EXPECT_EQ(describe(stray_glyph_pixels(layers, boxes)), "none");
}

TEST_F(BoxTexts, TheBackLabelStaysInsideItsButton) {
    current_window = win::credits;
    const Box back{sf::IntRect(backbutton.x, backbutton.y, backbutton.width, backbutton.height),
                   sf::Color::White};
    const TextLayers layers =
        draw_with_and_without_texts([] { return shown_after(secondary_screen_step); });
    ASSERT_FALSE(differing_pixels(layers.frame, layers.under_texts, back.inside).empty());
    EXPECT_EQ(describe(stray_glyph_pixels(layers, {back})), "none");
}

TEST_F(BoxTexts, OverlayTextsStayInsideTheBox) {
    using namespace geometry;
    const Box box{sf::IntRect(box_left, box_top, box_width, box_height),
                  over_black(sf::Color(51, 170, 51, 187))};
    current_window = win::game;
    // The widest name: twenty of the widest letter.
    name = std::string(20, 'W');
    for (int state : {popup::pause, popup::lose, popup::win}) {
        current_popup = state;
        const TextLayers layers = draw_with_and_without_texts([] {
            playfield_draw();
            return shown_after(overlay_step);
        });
        ASSERT_FALSE(differing_pixels(layers.frame, layers.under_texts, box.inside).empty());
        EXPECT_EQ(describe(stray_glyph_pixels(layers, {box})), "none") << "state " << state;
    }

    // "Loading...", on screen while the server is asked.
    sf::Image while_asked;
    LocalHttpServer server([&](httplib::Server &routes) {
        routes.Post("/games/glorbix/is_highscore.php",
                    [&](const httplib::Request &, httplib::Response &response) {
                        while_asked = shown_frame();
                        response.set_content("false", "text/plain");
                    });
    });
    point_client_at(server.port());
    const TextLayers layers = draw_with_and_without_texts([&] {
        current_popup = popup::die;
        playfield_draw();
        overlay_step();
        window.display();
        return while_asked;
    });
    ASSERT_FALSE(differing_pixels(layers.frame, layers.under_texts, box.inside).empty());
    EXPECT_EQ(describe(stray_glyph_pixels(layers, {box})), "none") << "Loading...";
}

} // namespace
