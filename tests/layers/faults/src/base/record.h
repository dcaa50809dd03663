/*
 * Defines an empty, stateless type; repeated includes in one translation unit don't redefine it.
 */
#pragma once
struct Record {};
