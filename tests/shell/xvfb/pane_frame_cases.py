"""A pane opened beside the document window it came from shows its whole frame (window_suite.py
runs these, bare and under openbox).

examples/poly_synth.kv1: the voices' automation pane is opened through their box's context menu.
It stands partly over Main's window and partly over the empty workspace; its title bar, close
button included, is painted all along, not only where it overlaps Main."""

import os
import shutil
import tempfile
import time

from window_kit import fail, grab_all, open_and_settle, open_pane, pixel, view_origin, wait_for, write_png


def pane_frame_whole(state, program, source):
    folder = tempfile.mkdtemp(prefix="kv_pane_frame_")
    path = os.path.join(folder, "poly_synth.kv1")
    shutil.copyfile(os.path.join(source, "examples/poly_synth.kv1"), path)
    p = None
    try:
        p, shown = open_and_settle(state, program, source, path)
        w, h, _ = shown
        # The empty workspace right of Main, half way down.
        ground = pixel(shown, w - 10, h // 2)
        origin = wait_for("Main's structure view with the container's icon", 60, lambda: view_origin(grab_all(p)))
        section = open_pane(p, (origin[0] + 255, origin[1] + 46), 2, "the voices' automation")
        time.sleep(0.5)
        picture = grab_all(p)
        # The pane's right edge: where its first row meets the workspace again.
        row = section[1] + 4
        right = section[0]
        while right < w and pixel(picture, right, row) != ground:
            right += 1
        if right - section[0] < 100 or pixel(shown, right - 20, row) != ground:
            write_png(os.path.join(state, "pane_frame_seen.png"), *picture)
            fail("the pane does not reach beyond Main over the workspace (the window is in %s/pane_frame_seen.png)"
                 % state)
        # The middle of the title bar, some pixels above the first section's title.
        title = section[1] - 12
        bare = [x for x in range(section[0], right - 2) if pixel(picture, x, title) == ground]
        if bare:
            write_png(os.path.join(state, "pane_frame_seen.png"), *picture)
            fail("the pane's title bar shows the workspace from x=%d to %d, where the pane stands over it "
                 "(the window is in %s/pane_frame_seen.png)" % (bare[0], bare[-1], state))
        print("the pane's title bar is painted from x=%d to %d" % (section[0], right))
    finally:
        if p is not None:
            p.close()
        shutil.rmtree(folder, ignore_errors=True)
