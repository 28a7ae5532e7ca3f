#pragma once
// The genetic patch programmer ("GenProg"): breeds the settings of the synth wired to its "Clone"
// input towards the sound of another synth, the original.
//
// The genes are the clone's parameters that follow programs, one gene array per parameter with a
// value for each of 100 members. The members sit on a 10 x 10 grid closed into a torus. The engine
// twin plays one test note to the original (once, its spectrogram becomes the reference) and then
// to the clone after each new candidate; when a capture is done it asks for a refresh, and the
// editor copies the capture out of the twin (the twin owns its buffers and never writes into the
// editor). A candidate's score is minus the mean absolute difference of the two spectrograms.
//
// The search is steady-state: each finished test scores the member tested, then a 3 x 3 window
// moves on across the grid, its worst member becomes the child of its best and a random member
// near the window (each gene from either parent, doubles with a little noise), and that child is
// put in place and tested next (one time in 32 the window's best is tested again instead). The
// members are ranked after every step, which gives the progress shown. "<STOP>" ends the stepping;
// the population lives until the next Start or the module's end and is never stored.
//
// Random numbers come from the program-wide generator (platform/framework/random.h), so a seeded
// generator repeats a search exactly.
//
// GUI thread only.

#include "editors/self_drawing.h"
#include "model/parameters/param_services.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kv {

class ModuleFactory;
class generic_parameter;

// The values of one parameter for every member of the population. The kind is the parameter's
// datatype; the values are kept for 0 (list values), 1 (texts), 3 (doubles), 4 (bools) and 5;
// other kinds hold none and every operation on them does nothing.
class gene_array final : public gp_array {
  public:
    gene_array(generic_parameter& parameter, int length, int kind);

    int get_length() const override { return length_; }
    void set_double(int index, double value) override;

    int GetKind() const noexcept { return kind_; }
    double GetDouble(int member) const;
    int GetInt(int member) const;
    void SetInt(int member, int value);
    // The child takes each value from either parent; a double then moves by up to 0.0025.
    void Crossover(int child, int parent1, int parent2);
    // The member's value becomes the parameter's ("%d" for lists, "%f" for doubles).
    void Apply(int member);

  private:
    bool InRange(int member) const noexcept { return member >= 0 && member < length_; }

    generic_parameter& parameter_; // not owned; the clone's
    int length_;
    int kind_;
    std::vector<int16_t> lists_;
    std::vector<std::string> texts_;
    std::vector<double> doubles_;
    std::vector<uint8_t> bools_;
    std::vector<int32_t> ints_;
};

// Makes the gene arrays parameters ask for (generic_parameter::create_gene_array).
class gene_array_factory final : public GeneArrayFactory {
  public:
    std::unique_ptr<gp_array> create(generic_parameter& parameter, int length, int datatype) override;
};

class Ctl_GenProg : public Ctl_SelfDrawing {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    static constexpr int frames = 100;
    static constexpr int bins = 256;
    static constexpr int buffer_size = frames * bins;
    static constexpr int grid_columns = 10;
    enum display_mode : int { show_population = 0, show_current = 1, show_reference = 2, show_error = 3 };

    explicit Ctl_GenProg(Module_Info* record = nullptr);
    ~Ctl_GenProg() override;

    // --- module ---
    // Without a wire on "Clone" there is nothing to breed: a message, and no twin. Otherwise the
    // twin is made and, in "Program" mode, a new population.
    std::unique_ptr<engine_module> CreateDspObject() override;
    // A finished test (the twin's "refr"): its capture is copied out; in "Program" mode, while
    // not stopped, it is scored and the next candidate is bred and tested. Then a repaint.
    void Refresh() override;

    // --- search ---
    // A new random population of the clone's genes (none: an empty population of 100 scores).
    void Start(CUG* clone);
    // Scores the member just tested and puts the next candidate in place.
    void Step();
    // Orders the members by falling score and works out the progress.
    void Rank();
    // Minus the mean absolute difference of the current and reference spectrograms.
    float Score() const;

    // --- picture ---
    void OnOwnerDrawnLButtonDown(owner_drawn_host& host, unsigned flags, int x, int y) override;
    void OnOwnerDrawnPaint(owner_drawn_host& host, owner_drawn_surface& surface) override;
    platform::Size GetOwnerDrawnSize() override { return {128, 100}; }

    // --- state ---
    // The spectrograms, frame after frame of 256 values from 0 (-80 dB) to 1 (0 dB).
    std::span<float, buffer_size> CurrentBuffer() noexcept { return current_; }
    std::span<float, buffer_size> ReferenceBuffer() noexcept { return reference_; }
    const std::vector<gene_array*>& GetGenes() const noexcept { return gene_view_; }
    const std::vector<generic_parameter*>& GetParameters() const noexcept { return parameters_; }
    const std::vector<float>& GetScores() const noexcept { return scores_; }
    const std::vector<int>& GetOrder() const noexcept { return order_; }
    int GetCurrentMember() const noexcept { return current_member_; }
    int GetTestsDone() const noexcept { return tests_done_; }
    float GetProgress() const noexcept { return progress_; }
    int GetDisplayMode() const noexcept { return display_mode_; }
    int GetSelectedBin() const noexcept { return selected_bin_; }
    bool IsStopRequested() const noexcept { return stop_requested_; }
    int GetWindowColumn() const noexcept { return window_column_; }
    int GetWindowRow() const noexcept { return window_row_; }
    CUG* GetClone() const noexcept { return clone_; }
    // The colour of a score in the population picture (0x00BBGGRR).
    static owner_drawn_colour ScoreColour(float score) noexcept;
    // Entry 0 .. 99 of the two colour tables.
    static owner_drawn_colour TableColour(int index) noexcept;

  private:
    int Member(int column, int row) const noexcept;
    int Rows() const noexcept { return population_ / grid_columns; }
    bool InProgramMode();

    std::array<float, buffer_size> current_{};
    std::array<float, buffer_size> reference_{};
    float progress_ = 0.0f;
    int display_mode_ = show_current;
    CUG* clone_ = nullptr;                           // not owned
    std::vector<generic_parameter*> parameters_;     // the clone's, not owned
    std::vector<std::unique_ptr<gene_array>> genes_; // one per parameter
    std::vector<gene_array*> gene_view_;
    int population_ = 100;
    std::vector<int> order_;
    std::vector<float> scores_;
    int current_member_ = 0;
    int tests_done_ = 0;
    bool stop_requested_ = false;
    int selected_bin_ = 128;
    int window_column_ = 0;
    int window_row_ = 0;
};

// Lets documents holding the programmer be read, gives "GenProg" its editor and installs the
// gene arrays. Runs after the sound modules have registered their engine factories.
void register_genetic_programmer(ModuleFactory& catalogue);

} // namespace kv
