#pragma once

// "综合设置"/"showCapture": exactly "1" asks for the capture button "截屏"
// in local mode; any other value, or none, keeps it hidden.
bool showCaptureRequested();
