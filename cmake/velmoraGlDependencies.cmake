# velmora::gl links OpenGL, GLU and freeglut through these targets.
find_dependency(OpenGL COMPONENTS OpenGL GLX)
find_dependency(GLUT)
