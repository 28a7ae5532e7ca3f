/*
 * Runs a genetic search from the editor side and paints its state. CreateDspObject finds the synth
 * to breed and calls Start, which makes the genes and puts member 0 into that synth. After that
 * the engine sets the pace: a finished capture reaches Refresh, Step scores it, breeds a child and
 * asks for the next test, and Rank sorts the scores. current_member_ ties these together: it must
 * name the member whose genes are in the synth when the capture arrives, or the score goes to the
 * wrong one.
 */
#include "editors/genetic_programmer.h"

#include "model/base/iterator.h"
#include "model/base/model_services.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"
#include "model/document/objects/plug.h"
#include "model/parameters/generic_parameter.h"
#include "modules/sound/genprog.h"
#include "platform/framework/random.h"
#include "platform/framework/user_services.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kv {

KV_IMPLEMENT_SERIAL(Ctl_GenProg, Ctl_SelfDrawing, 1);

namespace {

constexpr const char* genprog_text_style = "tty";
constexpr owner_drawn_colour genprog_white = 0xFFFFFF;
constexpr owner_drawn_colour tested_member_colour = 0xFF5A09; // RGB(9, 90, 255)
constexpr owner_drawn_colour progress_done_colour = 0x9B0000; // RGB(0, 0, 155)
constexpr owner_drawn_colour progress_left_colour = 0xFF6464; // RGB(100, 100, 255)
constexpr int code_next_test = 3;
constexpr int stop_corner = 90; // the picture's right and bottom parts past this are buttons
constexpr const char* mode_labels[] = {"Progress", "Current test", "Original", "Error"};

owner_drawn_colour rgb_colour(int r, int g, int b) noexcept {
    return static_cast<owner_drawn_colour>((r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16);
}

// 0.0 .. 1.0, drawn from the program-wide generator.
double random_unit() noexcept {
    return platform::rand15() / static_cast<double>(platform::rand15_max);
}

int genprog_pixel(double v) noexcept {
    return clamped_pixel(v, 1.0e6);
}

// A value's brightness 0 .. 255 from its scaled value.
int level_of(double scaled) noexcept {
    return genprog_pixel(std::clamp(scaled, 0.0, 255.0));
}

} // namespace

// --- Gene arrays -----------------------------------------------------------------------------------

gene_array::gene_array(generic_parameter& parameter, int length, int kind)
    : parameter_(parameter), length_(std::max(length, 0)), kind_(kind) {
    // A negative length has become 0 by now; cast to size_t it would ask for a huge vector. Just
    // the vector of this kind gets elements. InRange still accepts indices for the empty ones, so
    // the methods below test the kind before they touch a vector.
    const auto n = static_cast<size_t>(length_);
    switch (kind_) {
    case 0:
        lists_.assign(n, 0);
        break;
    case 1:
        texts_.assign(n, {});
        break;
    case 3:
        doubles_.assign(n, 0.0);
        break;
    case 4:
        bools_.assign(n, 0);
        break;
    case 5:
        ints_.assign(n, 0);
        break;
    default:
        break;
    }
}

void gene_array::set_double(int index, double value) {
    if (!InRange(index)) return;
    const auto i = static_cast<size_t>(index);
    if (kind_ == 3)
        doubles_[i] = value;
    else if (kind_ == 0 || kind_ == 4 || kind_ == 5)
        SetInt(index, genprog_pixel(value));
}

double gene_array::GetDouble(int member) const {
    if (!InRange(member)) return 0.0;
    return kind_ == 3 ? doubles_[static_cast<size_t>(member)] : GetInt(member);
}

int gene_array::GetInt(int member) const {
    if (!InRange(member)) return 0;
    const auto i = static_cast<size_t>(member);
    switch (kind_) {
    case 0:
        return lists_[i];
    case 4:
        return bools_[i];
    case 5:
        return ints_[i];
    default:
        return 0;
    }
}

void gene_array::SetInt(int member, int value) {
    if (!InRange(member)) return;
    const auto i = static_cast<size_t>(member);
    switch (kind_) {
    case 0:
        // Clamped before the cast: 40000 is kept as 32767, where a bare cast would wrap it to
        // -25536.
        lists_[i] = static_cast<int16_t>(std::clamp(value, -32768, 32767));
        break;
    case 4:
        bools_[i] = value != 0 ? 1 : 0;
        break;
    case 5:
        ints_[i] = value;
        break;
    default:
        break;
    }
}

// Lists and doubles both use two draws per call, so the random sequence depends on how many such
// genes there are, not on which kind they are. Kinds 1, 4 and 5 draw nothing and leave the child
// as it was. The child may also be one of the parents, because the chosen value is read before it
// is written.
void gene_array::Crossover(int child, int parent1, int parent2) {
    if (!InRange(child) || !InRange(parent1) || !InRange(parent2)) return;
    if (kind_ == 0) {
        const bool first = random_unit() > 0.5;
        (void)platform::rand15(); // drawn and not used, so that a search repeats move for move
        lists_[static_cast<size_t>(child)] = lists_[static_cast<size_t>(first ? parent1 : parent2)];
    } else if (kind_ == 3) {
        const double chosen = doubles_[static_cast<size_t>(random_unit() > 0.5 ? parent1 : parent2)];
        doubles_[static_cast<size_t>(child)] = chosen + (random_unit() - 0.5) * 0.005;
    }
}

// "%f" keeps six decimals, so a gene of 0.1234567 reaches the parameter as 0.123457 while the
// array keeps the full value. Kinds other than 0 and 3 leave the parameter untouched.
void gene_array::Apply(int member) {
    if (!InRange(member)) return;
    char text[64];
    if (kind_ == 0)
        std::snprintf(text, sizeof text, "%d", lists_[static_cast<size_t>(member)]);
    else if (kind_ == 3)
        std::snprintf(text, sizeof text, "%f", doubles_[static_cast<size_t>(member)]);
    else
        return;
    parameter_.set_value_text(text);
}

std::unique_ptr<gp_array> gene_array_factory::create(generic_parameter& parameter, int length, int datatype) {
    return std::make_unique<gene_array>(parameter, length, datatype);
}

// --- Module ----------------------------------------------------------------------------------------

Ctl_GenProg::Ctl_GenProg(Module_Info* record) : Ctl_SelfDrawing(record) {
    SetValueDatatype(dt_int);
}

Ctl_GenProg::~Ctl_GenProg() = default;

bool Ctl_GenProg::InProgramMode() {
    CPlug2* mode = FindPlug("Mode");
    return mode == nullptr || mode->GetValueText() != "1";
}

std::unique_ptr<engine_module> Ctl_GenProg::CreateDspObject() {
    // Making the engine object again is what lifts a "<STOP>". Clearing clone_ first keeps
    // GetClone from naming an earlier synth when the checks below fail.
    stop_requested_ = false;
    clone_ = nullptr;
    CPlug2* input = FindPlug("Clone");
    CPlug2* partner = input != nullptr ? input->GetFirstPartner() : nullptr;
    if (partner == nullptr || partner->GetOwner() == nullptr) {
        platform::MessageBox("GenProg needs a synth connected to 'Clone' input", {}, platform::mb_ok);
        return nullptr;
    }
    clone_ = partner->GetOwner();
    std::unique_ptr<engine_module> twin = Ctl_SelfDrawing::CreateDspObject();
    if (!twin) return nullptr;
    if (InProgramMode()) Start(clone_);
    return twin;
}

void Ctl_GenProg::Refresh() {
    if (auto* twin = dynamic_cast<ug_genprog*>(GetDspObject())) {
        // The capture is taken before the stop and mode tests, so the picture stays current after
        // a stop. Only a capture of the clone may be scored; one of the original would be credited
        // to the current member. Step is also what requests the next test, so skipping it ends the
        // chain.
        const ug_genprog::capture_kind got = twin->take_capture(current_, reference_);
        if (got == ug_genprog::capture_kind::clone && !stop_requested_ && !scores_.empty() &&
            InProgramMode()) {
            Step();
            Rank();
        }
    }
    RequestOwnerDrawnRepaint();
}

// --- Search ----------------------------------------------------------------------------------------

int Ctl_GenProg::Member(int column, int row) const noexcept {
    const int rows = std::max(Rows(), 1);
    // Adding the size before the second remainder makes negative positions wrap too, since % keeps
    // the sign: column 12, row -1 becomes column 2, row 9, member 92.
    const int c = ((column % grid_columns) + grid_columns) % grid_columns;
    const int r = ((row % rows) + rows) % rows;
    return c + grid_columns * r;
}

void Ctl_GenProg::Start(CUG* clone) {
    clone_ = clone;
    parameters_.clear();
    genes_.clear();
    gene_view_.clear();
    if (clone != nullptr) {
        std::unique_ptr<GenericIterator<generic_parameter>> it = clone->GetParameterIterator();
        for (it->First(); !it->IsDone(); it->Next()) {
            generic_parameter* p = it->CurrentItem();
            if (p == nullptr || !p->follows_programs()) continue;
            std::unique_ptr<gp_array> made = p->create_gene_array(population_);
            // made gives up ownership only after this cast succeeds, so an array of another class
            // is still freed. A parameter then goes into the three lists together, which keeps
            // index g meaning the same parameter in each.
            auto* typed = dynamic_cast<gene_array*>(made.get());
            if (typed == nullptr) continue;
            (void)made.release();
            parameters_.push_back(p);
            genes_.emplace_back(typed);
            gene_view_.push_back(typed);
        }
    }
    order_.resize(static_cast<size_t>(population_));
    // -10000 marks an untested member. Capture values run from 0 to 1, so a tested score is no
    // lower than -1 and beats it.
    scores_.assign(static_cast<size_t>(population_), -10000.0f);
    for (int i = 0; i < population_; ++i) order_[static_cast<size_t>(i)] = i;
    // The genes are filled before member 0 goes into the synth below, and current_member_ is 0 to
    // match, so the first clone capture is scored for it.
    for (size_t g = 0; g < genes_.size(); ++g) parameters_[g]->randomise_genes(*genes_[g]);
    tests_done_ = 0;
    current_member_ = 0;
    progress_ = 0.0f;
    for (auto& genes : genes_) genes->Apply(0);
}

// If one frame of the 100 is off by 0.5 in its 256 bins and the rest match, the sum is 128 and the
// score is -128 / 25600 = -0.005. A perfect match gives 0, the highest score possible.
float Ctl_GenProg::Score() const {
    double sum = 0.0;
    for (size_t i = 0; i < current_.size(); ++i) sum += std::fabs(current_[i] - reference_[i]);
    return static_cast<float>(-sum / buffer_size);
}

void Ctl_GenProg::Step() {
    if (scores_.empty()) return;
    scores_[static_cast<size_t>(current_member_)] = Score();
    ++tests_done_;

    // The column runs 0, 3, 6, 9 and returns to 0 because 12 is past the limit of 10; the row then
    // moves on in the same way. That makes 16 window positions, and those at 9 wrap through Member
    // to 9, 0 and 1.
    window_column_ += 3;
    if (window_column_ > population_ / grid_columns) {
        window_column_ = 0;
        window_row_ += 3;
        if (window_row_ > grid_columns) window_row_ = 0;
    }
    int loser = Member(window_column_, window_row_);
    int winner = loser;
    // Both starting values lie outside the scores, which run from -10000 to 0, so the first member
    // looked at replaces both. On a tie the first one found stays: in a wholly untested window,
    // loser and winner are the same corner member.
    float lowest = 1.0f;
    float highest = -20000.0f;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) {
            const int m = Member(window_column_ + c, window_row_ + r);
            const float s = scores_[static_cast<size_t>(m)];
            if (s < lowest) {
                lowest = s;
                loser = m;
            }
            if (s > highest) {
                highest = s;
                winner = m;
            }
        }

    current_member_ = loser;
    (void)platform::rand15();
    (void)platform::rand15();
    // The partner comes from a 5 x 5 area starting at the window's corner, so it may lie outside
    // the window or be the loser or winner itself. Dropping or reordering draws here, the unused
    // ones included, changes a seeded search from this point on.
    const int partner_column = window_column_ + platform::rand15() % 5;
    const int partner = Member(partner_column, window_row_ + platform::rand15() % 5);
    // A retest replaces the winner's stored score. The child is still bred into the loser's place
    // below, but does not go into the synth this time.
    if (platform::rand15() % 32 == 0) current_member_ = winner;

    // Breeding comes before Apply, which copies the new values out of the arrays. The test request
    // goes last so that it follows the new settings.
    for (auto& genes : genes_) genes->Crossover(loser, winner, partner);
    for (auto& genes : genes_) genes->Apply(current_member_);
    SendToDspClones(code_next_test, 0);
}

void Ctl_GenProg::Rank() {
    const size_t n = order_.size();
    if (n == 0 || scores_.size() != n) return;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (scores_[static_cast<size_t>(order_[j])] > scores_[static_cast<size_t>(order_[i])])
                std::swap(order_[i], order_[j]);
    const float best = scores_[static_cast<size_t>(order_[0])];
    // With 100 members this is position 80 counted from 0. A best of -0.1 against -0.4 here gives
    // a progress of 0.75; equal scores give 0.
    const float fifth = scores_[static_cast<size_t>(order_[n * 80 / 100])];
    // All scores 0 (a perfect match everywhere) leave the progress where it was.
    if (fifth != 0.0f) progress_ = 1.0f - best / fifth;
}

// --- Picture ---------------------------------------------------------------------------------------

owner_drawn_colour Ctl_GenProg::TableColour(int index) noexcept {
    const int i = std::clamp(index, 0, 99);
    if (i < 50) return rgb_colour((8800 + 68 * i) / 50, (100 + 232 * i) / 50, (1450 - i) / 50);
    const int k = i - 50;
    return rgb_colour((12200 + 47 * k) / 50, (11700 + 21 * k) / 50, (1400 + 52 * k) / 50);
}

// Spreads one decade of scores over the table: -0.1 or worse gives entry 0, -0.05 about entry 30,
// and -0.01 up to 0 entry 99. The NaN test comes before the clamp because std::clamp passes a NaN
// through.
owner_drawn_colour Ctl_GenProg::ScoreColour(float score) noexcept {
    // A score of 0 or above has no logarithm: the best colour for 0, the worst above it.
    const double index = (std::log10(-static_cast<double>(score)) + 1.0) * -100.0;
    return TableColour(std::isnan(index) ? 0 : genprog_pixel(std::clamp(index, 0.0, 99.0)));
}

void Ctl_GenProg::OnOwnerDrawnLButtonDown(owner_drawn_host&, unsigned, int x, int y) {
    // Left of the buttons a click picks a bin by height: y = 50 gives 50 * 256 / 100 = 128. The
    // clamp is needed at y = 100, which gives 256, one past the last bin.
    if (x <= stop_corner)
        selected_bin_ = std::clamp(y * bins / 100, 0, bins - 1);
    else if (y <= stop_corner)
        display_mode_ = (display_mode_ + 1) % 4;
    else
        stop_requested_ = true;
    RequestOwnerDrawnRepaint();
}

void Ctl_GenProg::OnOwnerDrawnPaint(owner_drawn_host&, owner_drawn_surface& surface) {
    surface.SelectTextStyle(genprog_text_style);
    if (display_mode_ == show_population) {
        if (!scores_.empty()) {
            for (int i = 0; i < population_; ++i) {
                const int x = 10 + (i % grid_columns) * 4;
                const int y = 10 + (i / grid_columns) * 4;
                const owner_drawn_colour c = i == current_member_
                                                 ? tested_member_colour
                                                 : ScoreColour(scores_[static_cast<size_t>(i)]);
                surface.FillRect({x, y, x + 4, y + 4}, c);
            }
            // The bar fills from the right: progress 0.75 gives 32, so pixels 32 to 128 are drawn
            // as done. In the rest, multiples of ten stay unpainted as tick marks.
            const int done_from = genprog_pixel((1.0 - progress_) * 128.0);
            for (int x = 128; x >= 0; --x) {
                if (x >= done_from)
                    surface.SetPixel(x, 2, progress_done_colour);
                else if (x % 10 != 0)
                    surface.SetPixel(x, 2, progress_left_colour);
            }
        }
    } else {
        const bool error = display_mode_ == show_error;
        const std::array<float, buffer_size>& shown = display_mode_ == show_reference ? reference_ : current_;
        auto value_at = [&](int frame, int bin) {
            const size_t i = static_cast<size_t>(frame) * bins + static_cast<size_t>(bin);
            return error ? std::fabs(current_[i] - reference_[i]) : shown[i];
        };
        for (int frame = 0; frame < frames; ++frame) {
            const int x = error ? genprog_pixel(frame * 1.28) : frame + 1;
            for (int b = 0; b < bins; ++b) {
                const int f = level_of(value_at(frame, b) * 255.0);
                const owner_drawn_colour c =
                    error ? rgb_colour(f, f, 0) : rgb_colour(f, (255 - f) * f / 255, f * f / 255);
                // The 256 bins share 100 rows, so two or three land on the same pixel and the
                // highest of them, drawn last, is the one seen.
                surface.SetPixel(x, b * 100 / bins, c);
            }
        }
        std::vector<platform::Point> trace;
        trace.reserve(frames + 1);
        trace.push_back({0, 100});
        for (int k = 0; k < frames; ++k) {
            const double d = std::clamp(value_at(k, selected_bin_) * (error ? 255.0 : 100.0), 0.0, 255.0);
            trace.push_back({genprog_pixel(k * 1.28), genprog_pixel(100.0 - d)});
        }
        surface.Polyline(trace, genprog_white, 1);
    }
    surface.DrawText(50, 2, mode_labels[std::clamp(display_mode_, 0, 3)]);
    surface.DrawText(90, 90, "<STOP>");
    surface.DrawText(90, 10, "<NEXT>");
}

// --- Registration ----------------------------------------------------------------------------------

void register_genetic_programmer(ModuleFactory& catalogue) {
    // Static because the services record keeps a bare pointer to it, which must stay valid after
    // this call.
    static gene_array_factory genes;
    program_model_services().gene_arrays = &genes;
    platform::RegisterRuntimeClass(Ctl_GenProg::runtime_class);
    static constexpr module_row rows[] = {{"GenProg", nullptr, editor_factory<Ctl_GenProg>()}};
    register_module_rows(catalogue, rows);
}

} // namespace kv
