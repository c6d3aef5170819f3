// The web view: receives the show's state and ticks its clocks.
