// Placeholder until this subsystem's first source lands.
