// Every text drawn in a box stays inside it: no glyph pixel lies on the box's
// border or outside it. The boxes: the menu's buttons, the Back button, and
// the game screen's overlays with their longest texts.
#include <algorithm>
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
    // The name entry with either title: the server's yes, or no answer.
    const std::pair<int, bool> boxes[] = {
        {popup::pause, false}, {popup::lose, false}, {popup::win, false}, {popup::win, true}};
    for (const auto &[state, unjudged] : boxes) {
        current_popup = state;
        score_unjudged = unjudged;
        const TextLayers layers = draw_with_and_without_texts([] {
            playfield_draw();
            return shown_after(overlay_step);
        });
        ASSERT_FALSE(differing_pixels(layers.frame, layers.under_texts, box.inside).empty());
        EXPECT_EQ(describe(stray_glyph_pixels(layers, {box})), "none")
            << "state " << state << (unjudged ? ", unjudged" : "");
    }
    score_unjudged = false;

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

// The game-over box's line about the round's score lies between the title and
// the key hints with rows of its own and a gap of two rows at least to each,
// and stays inside the box in each of the four colours.
TEST_F(BoxTexts, TheScoreLineFitsBetweenTheGameOverTextsInEveryColour) {
    using namespace geometry;
    const sf::Color outlines[4] = {
        {51, 170, 51, 187}, {170, 51, 51, 187}, {51, 51, 170, 187}, {170, 170, 51, 187}};
    const sf::IntRect inside(box_left, box_top, box_width, box_height);
    const sf::IntRect near(box_left - margin, box_top - margin, box_width + 2 * margin,
                           box_height + 2 * margin);
    const auto frame = [] {
        playfield_draw();
        return shown_after(overlay_step);
    };
    current_window = win::game;
    current_popup = popup::lose;
    for (int colour = 0; colour < 4; ++colour) {
        popup_color = colour;
        const Box box{inside, over_black(outlines[colour])};
        score_fate = fate::none;
        const TextLayers without_line = draw_with_and_without_texts(frame);
        const std::vector<sf::Vector2i> other_texts =
            differing_pixels(without_line.frame, without_line.under_texts, near);
        for (int fate : {fate::saved, fate::kept, fate::refused, fate::lost}) {
            score_fate = fate;
            const TextLayers layers = draw_with_and_without_texts(frame);
            EXPECT_EQ(describe(stray_glyph_pixels(layers, {box})), "none")
                << "colour " << colour << ", fate " << fate;
            const std::vector<sf::Vector2i> line =
                differing_pixels(layers.frame, without_line.frame, near);
            ASSERT_FALSE(line.empty()) << "no line drawn for fate " << fate;
            int top = line[0].y, bottom = line[0].y;
            for (const sf::Vector2i &p : line) {
                top = std::min(top, p.y);
                bottom = std::max(bottom, p.y);
            }
            int too_close = 0;
            for (const sf::Vector2i &p : other_texts)
                too_close += p.y >= top - 2 && p.y <= bottom + 2;
            EXPECT_EQ(too_close, 0)
                << "colour " << colour << ", fate " << fate << ": rows " << top << " to " << bottom;
        }
    }
    score_fate = fate::none;
}

} // namespace
